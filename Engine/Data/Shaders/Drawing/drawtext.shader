@OpenGL4.Vertex
#version 400
// The glyph quads of one text, two triangles each: positions relative to the text's origin.
in vec3 vertex_position;
in vec2 vertex_texcoords0;
uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 offset;
out vec2 texcoord;
void main()
{
    vec4 placed = drawmatrix * vec4(vertex_position.xy, 0.0, 1.0);
    placed.xy += offset;
    texcoord = vertex_texcoords0;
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
    // The atlas holds white texels with the coverage in alpha.
    fragData0 = vec4(drawcolor.rgb, drawcolor.a * texture(texture0, texcoord).a);
}
@OpenGL2.Vertex
#version 120
// The glyph quads of one text, two triangles each: positions relative to the text's origin.
attribute vec3 vertex_position;
attribute vec2 vertex_texcoords0;
uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 offset;
varying vec2 texcoord;
void main()
{
    vec4 placed = drawmatrix * vec4(vertex_position.xy, 0.0, 1.0);
    placed.xy += offset;
    texcoord = vertex_texcoords0;
    gl_Position = projectionmatrix * placed;
}
@OpenGL2.Fragment
#version 120
uniform vec4 drawcolor;
uniform sampler2D texture0;
varying vec2 texcoord;
void main()
{
    gl_FragColor = vec4(drawcolor.rgb, drawcolor.a * texture2D(texture0, texcoord).a);
}
