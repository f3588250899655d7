@OpenGL4.Vertex
#version 400
uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
in vec3 vertex_position;
in vec4 vertex_color;
out vec4 color;
void main()
{
    // The fourth column of the entity matrix carries its colour, white for the grid.
    mat4 placement = entitymatrix;
    placement[0][3] = 0.0;
    placement[1][3] = 0.0;
    placement[2][3] = 0.0;
    placement[3][3] = 1.0;
    color = vec4(1.0 - vertex_color.rgb, vertex_color.a);
    gl_Position = projectioncameramatrix * placement * vec4(vertex_position, 1.0);
}
@OpenGL4.Fragment
#version 400
uniform vec4 Color;
uniform vec4 materialcolordiffuse;
in vec4 color;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;
void main()
{
    fragData0 = Color * materialcolordiffuse * color;
    // Unlit in the G-buffer: a zero normal and no specular colour.
    fragData1 = vec4(0.0);
    fragData2 = vec4(0.0);
}
@OpenGL2.Vertex
#version 120
uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
attribute vec3 vertex_position;
attribute vec4 vertex_color;
varying vec4 color;
void main()
{
    // The fourth column of the entity matrix carries its colour, white for the grid.
    mat4 placement = entitymatrix;
    placement[0][3] = 0.0;
    placement[1][3] = 0.0;
    placement[2][3] = 0.0;
    placement[3][3] = 1.0;
    color = vec4(1.0 - vertex_color.rgb, vertex_color.a);
    vec4 global = placement * vec4(vertex_position, 1.0);
    // The frame loads the camera's inverse as the modelview: the clip planes act in eye space.
    gl_ClipVertex = gl_ModelViewMatrix * global;
    gl_Position = projectioncameramatrix * global;
}
@OpenGL2.Fragment
#version 120
uniform vec4 Color;
uniform vec4 materialcolordiffuse;
varying vec4 color;
void main()
{
    gl_FragColor = Color * materialcolordiffuse * color;
}
