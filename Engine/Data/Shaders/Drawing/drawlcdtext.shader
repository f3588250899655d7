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
uniform sampler2D texture0;
in vec2 texcoord;
out vec4 fragData0;
void main()
{
    // The LCD atlas stores inverted coverage per sub-pixel (red, green, blue bytes).
    vec3 coverage = vec3(1.0) - texture(texture0, texcoord).rgb;
    fragData0 = vec4(drawcolor.rgb * coverage, drawcolor.a * max(coverage.r, max(coverage.g, coverage.b)));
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
uniform sampler2D texture0;
varying vec2 texcoord;
void main()
{
    vec3 coverage = vec3(1.0) - texture2D(texture0, texcoord).rgb;
    gl_FragColor = vec4(drawcolor.rgb * coverage, drawcolor.a * max(coverage.r, max(coverage.g, coverage.b)));
}
