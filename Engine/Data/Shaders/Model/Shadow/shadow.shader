@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
uniform mat4 projectioncameramatrix;
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
void main()
{
    mat4 record = instances.matrix[gl_InstanceID];
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    gl_Position = projectioncameramatrix * (record * vec4(vertex_position, 1.0));
}
@OpenGL4.Fragment
#version 400
void main()
{
    // Depth only.
}
