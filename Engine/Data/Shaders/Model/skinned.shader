@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
in vec4 vertex_color;
in vec2 vertex_texcoords0;
in vec3 vertex_normal;
in vec4 vertex_boneweights;
in uvec4 vertex_boneindices;
uniform mat4 projectioncameramatrix;
// World to camera rotation.
uniform mat3 camerainversenormalmatrix;
// The instance record: drawn one instance at a time, as the bone block asks.
uniform mat4 entitymatrix;
layout(std140) uniform bonematrices
{
    mat4 matrix[256];
} bones;
out vec4 color;
out vec2 texcoords;
out vec3 normal;
// Clip plane 0: a water reflection keeps only what lies above the water.
uniform vec4 clipplane0;
out float clipdistance;
void main()
{
    // The bones' weighted blend over the weights' sum: the skin matrices are affine, so the blend
    // moves the point and turns the normal at once. A vertex that no bone weighs stays as bound.
    float total = dot(vertex_boneweights, vec4(1.0));
    vec3 position = vertex_position;
    vec3 turned = vertex_normal;
    if (total > 0.0)
    {
        mat4 blend = (vertex_boneweights.x * bones.matrix[vertex_boneindices.x] +
                      vertex_boneweights.y * bones.matrix[vertex_boneindices.y] +
                      vertex_boneweights.z * bones.matrix[vertex_boneindices.z] +
                      vertex_boneweights.w * bones.matrix[vertex_boneindices.w]) / total;
        position = (blend * vec4(vertex_position, 1.0)).xyz;
        turned = mat3(blend) * vertex_normal;
    }
    if (dot(turned, turned) > 0.0)
        turned = normalize(turned);
    // The record carries the instance colour in its fourth column; the transform has none there.
    mat4 record = entitymatrix;
    vec4 instancecolor = vec4(record[0][3], record[1][3], record[2][3], record[3][3]);
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    color = instancecolor * vec4(1.0 - vertex_color.rgb, vertex_color.a);
    texcoords = vertex_texcoords0;
    normal = camerainversenormalmatrix * (mat3(record) * turned);
    vec4 clipworld = record * vec4(position, 1.0);
    clipdistance = dot(clipplane0, clipworld);
    gl_Position = projectioncameramatrix * clipworld;
}
@OpenGL4.Fragment
#version 400
uniform vec4 materialcolordiffuse;
uniform vec4 materialcolorspecular;
uniform sampler2D texture0;
// The decal receiver bits of the batch.
uniform int decalmode;
in vec4 color;
in vec2 texcoords;
in vec3 normal;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;
in float clipdistance;
void main()
{
    if (clipdistance > 0.0)
        discard;
    // The G-buffer, as the default model shader writes it.
    fragData0 = materialcolordiffuse * texture(texture0, texcoords) * color;
    fragData1 = vec4(dot(normal, normal) > 0.0 ? normalize(normal) * 0.5 + 0.5 : vec3(0.0), float(decalmode) / 255.0);
    fragData2 = vec4(materialcolorspecular.rgb, 0.0);
}
