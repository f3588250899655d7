@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
in vec4 vertex_color;
in vec2 vertex_texcoords0;
uniform mat4 projectioncameramatrix;
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
out vec4 color;
out vec2 texcoords;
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
    texcoords = vertex_texcoords0;
    vec4 clipworld = record * vec4(vertex_position, 1.0);
    clipdistance = dot(clipplane0, clipworld);
    gl_Position = projectioncameramatrix * clipworld;
}
@OpenGL4.Fragment
#version 400
uniform vec4 materialcolordiffuse;
in vec4 color;
in vec2 texcoords;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;
in float clipdistance;
void main()
{
    if (clipdistance > 0.0)
        discard;
    fragData0 = materialcolordiffuse * color;
    // Unlit in the G-buffer: a zero normal and no specular colour.
    fragData1 = vec4(0.0);
    fragData2 = vec4(0.0);
}
@OpenGL2.Vertex
#version 120
attribute vec3 vertex_position;
attribute vec4 vertex_color;
attribute vec2 vertex_texcoords0;
uniform mat4 projectioncameramatrix;
// One instance at a time: its record, the colour in the fourth column.
uniform mat4 entitymatrix;
varying vec4 color;
varying vec2 texcoords;
void main()
{
    mat4 record = entitymatrix;
    vec4 instancecolor = vec4(record[0][3], record[1][3], record[2][3], record[3][3]);
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    color = instancecolor * vec4(1.0 - vertex_color.rgb, vertex_color.a);
    texcoords = vertex_texcoords0;
    gl_Position = projectioncameramatrix * (record * vec4(vertex_position, 1.0));
}
@OpenGL2.Fragment
#version 120
uniform vec4 materialcolordiffuse;
varying vec4 color;
varying vec2 texcoords;
void main()
{
    gl_FragColor = materialcolordiffuse * color;
}
