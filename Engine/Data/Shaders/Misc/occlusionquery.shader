@OpenGL4.Vertex
#version 400
uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
in vec3 vertex_position;

void main()
{
    // The fourth column of an entity matrix carries a colour.
    mat4 placement = entitymatrix;
    placement[0][3] = 0.0;
    placement[1][3] = 0.0;
    placement[2][3] = 0.0;
    placement[3][3] = 1.0;
    gl_Position = projectioncameramatrix * placement * vec4(vertex_position, 1.0);
}

@OpenGL4.Fragment
#version 400
// Only the depth test counts: colour and depth writes are off while the shapes are drawn.
void main()
{
}
@OpenGL2.Vertex
#version 120
uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
attribute vec3 vertex_position;
void main()
{
    // The fourth column of an entity matrix carries a colour.
    mat4 placement = entitymatrix;
    placement[0][3] = 0.0;
    placement[1][3] = 0.0;
    placement[2][3] = 0.0;
    placement[3][3] = 1.0;
    gl_Position = projectioncameramatrix * placement * vec4(vertex_position, 1.0);
}
@OpenGL2.Fragment
#version 120
// Only the depth test counts: colour and depth writes are off while the shapes are drawn.
void main()
{
}
