@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
in vec4 vertex_color;
in vec2 vertex_texcoords0;
in vec2 vertex_texcoords1;
in vec3 vertex_normal;
uniform mat4 projectioncameramatrix;
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
out vec4 color;
out vec2 texcoords0;
out vec2 texcoords1;
out float blend;
// Clip plane 0: a water reflection keeps only what lies above the water.
uniform vec4 clipplane0;
out float clipdistance;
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
    texcoords0 = vertex_texcoords0;
    texcoords1 = vertex_texcoords1;
    // A particle's normal x carries how far its frame has faded into the next; a flare's is zero.
    blend = vertex_normal.x;
    vec4 clipworld = record * vec4(vertex_position, 1.0);
    clipdistance = dot(clipplane0, clipworld);
    gl_Position = projectioncameramatrix * clipworld;
}
@OpenGL4.Fragment
#version 400
uniform vec4 materialcolordiffuse;
uniform sampler2D texture0;
in vec4 color;
in vec2 texcoords0;
in vec2 texcoords1;
in float blend;
out vec4 fragData0;
in float clipdistance;
void main()
{
    if (clipdistance > 0.0)
        discard;
    vec4 texel = mix(texture(texture0, texcoords0), texture(texture0, texcoords1), blend);
    fragData0 = materialcolordiffuse * texel * color;
}
