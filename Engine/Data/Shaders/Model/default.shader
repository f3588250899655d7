@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
in vec4 vertex_color;
in vec2 vertex_texcoords0;
in vec3 vertex_normal;
uniform mat4 projectioncameramatrix;
// World to camera rotation.
uniform mat3 camerainversenormalmatrix;
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
out vec4 color;
out vec2 texcoords;
out vec3 normal;
void main()
{
    // The record carries the instance colour in its fourth column; the transform has none there.
    mat4 record = instances.matrix[gl_InstanceID];
    vec4 instancecolor = vec4(record[0][3], record[1][3], record[2][3], record[3][3]);
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    color = instancecolor * vec4(1.0 - vertex_color.rgb, vertex_color.a);
    texcoords = vertex_texcoords0;
    normal = camerainversenormalmatrix * (mat3(record) * vertex_normal);
    gl_Position = projectioncameramatrix * (record * vec4(vertex_position, 1.0));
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
void main()
{
    // The G-buffer: albedo, the camera-space normal packed into 0 to 1, the specular colour.
    fragData0 = materialcolordiffuse * texture(texture0, texcoords) * color;
    // A zero normal (a sprite's quad) marks the pixel unlit: the lighting keeps its albedo.
    fragData1 = vec4(dot(normal, normal) > 0.0 ? normalize(normal) * 0.5 + 0.5 : vec3(0.0), float(decalmode) / 255.0);
    fragData2 = vec4(materialcolorspecular.rgb, 0.0);
}
