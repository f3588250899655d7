@OpenGL4.Vertex
#version 400
// Vertex x of the quad, line or point surface is the corner index.
in vec3 vertex_position;
uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 offset;
uniform vec2 position[4];
uniform vec2 texcoords[4];
out vec2 texcoord;
void main()
{
    int corner = int(vertex_position.x + 0.5);
    vec4 placed = drawmatrix * vec4(position[corner], 0.0, 1.0);
    placed.xy += offset;
    texcoord = texcoords[corner];
    gl_Position = projectionmatrix * placed;
}
@OpenGL4.Fragment
#version 400
uniform vec4 drawcolor;
uniform samplerCube texture0;
in vec2 texcoord;
out vec4 fragData0;
void main()
{
    // The image shows the positive z face, texel row 0 at the top.
    vec2 face = texcoord * 2.0 - 1.0;
    fragData0 = texture(texture0, vec3(face.x, -face.y, 1.0)) * drawcolor;
}
@OpenGL2.Vertex
#version 120
// Vertex x of the quad, line or point surface is the corner index.
attribute vec3 vertex_position;
uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 offset;
uniform vec2 position[4];
uniform vec2 texcoords[4];
varying vec2 texcoord;
void main()
{
    int corner = int(vertex_position.x + 0.5);
    vec4 placed = drawmatrix * vec4(position[corner], 0.0, 1.0);
    placed.xy += offset;
    texcoord = texcoords[corner];
    gl_Position = projectionmatrix * placed;
}
@OpenGL2.Fragment
#version 120
uniform vec4 drawcolor;
uniform samplerCube texture0;
varying vec2 texcoord;
void main()
{
    // The image shows the positive z face, texel row 0 at the top.
    vec2 face = texcoord * 2.0 - 1.0;
    gl_FragColor = textureCube(texture0, vec3(face.x, -face.y, 1.0)) * drawcolor;
}
