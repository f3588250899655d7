@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
in vec4 vertex_boneweights;
in uvec4 vertex_boneindices;
uniform mat4 projectioncameramatrix;
// The instance record: drawn one instance at a time, as the bone block asks.
uniform mat4 entitymatrix;
layout(std140) uniform bonematrices
{
    mat4 matrix[256];
} bones;
void main()
{
    // Placed as Model/skinned.shader places it: the bones' weighted blend over the weights' sum,
    // a vertex that no bone weighs staying as bound.
    float total = dot(vertex_boneweights, vec4(1.0));
    vec3 position = vertex_position;
    if (total > 0.0)
    {
        mat4 blend = (vertex_boneweights.x * bones.matrix[vertex_boneindices.x] +
                      vertex_boneweights.y * bones.matrix[vertex_boneindices.y] +
                      vertex_boneweights.z * bones.matrix[vertex_boneindices.z] +
                      vertex_boneweights.w * bones.matrix[vertex_boneindices.w]) / total;
        position = (blend * vec4(vertex_position, 1.0)).xyz;
    }
    mat4 record = entitymatrix;
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    gl_Position = projectioncameramatrix * (record * vec4(position, 1.0));
}
@OpenGL4.Fragment
#version 400
void main()
{
    // Depth only.
}
