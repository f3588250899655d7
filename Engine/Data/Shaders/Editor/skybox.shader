@OpenGL4.Vertex
#version 400
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
uniform mat4 projectioncameramatrix;
in vec3 vertex_position;
out vec3 direction;

void main()
{
    // The fourth column of an instance matrix carries its colour.
    mat4 placement = instances.matrix[gl_InstanceID];
    placement[0][3] = 0.0;
    placement[1][3] = 0.0;
    placement[2][3] = 0.0;
    placement[3][3] = 1.0;
    direction = vertex_position;
    gl_Position = projectioncameramatrix * placement * vec4(vertex_position, 1.0);
    // On the far plane: the sky shows only where nothing was drawn.
    gl_Position.z = gl_Position.w;
}

@OpenGL4.Fragment
#version 400
uniform samplerCube texture0;
in vec3 direction;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;

void main()
{
    fragData0 = texture(texture0, direction);
    // Unlit: a zero normal and no specular colour.
    fragData1 = vec4(0.0);
    fragData2 = vec4(0.0);
}
