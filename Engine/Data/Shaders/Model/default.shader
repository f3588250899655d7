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
    normal = camerainversenormalmatrix * (mat3(record) * vertex_normal);
    vec4 clipworld = record * vec4(vertex_position, 1.0);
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
    // The G-buffer: albedo, the camera-space normal packed into 0 to 1, the specular colour.
    fragData0 = materialcolordiffuse * texture(texture0, texcoords) * color;
    // A zero normal (a sprite's quad) marks the pixel unlit: the lighting keeps its albedo.
    fragData1 = vec4(dot(normal, normal) > 0.0 ? normalize(normal) * 0.5 + 0.5 : vec3(0.0), float(decalmode) / 255.0);
    fragData2 = vec4(materialcolorspecular.rgb, 0.0);
}
@OpenGL2.Vertex
#version 120
attribute vec3 vertex_position;
attribute vec4 vertex_color;
attribute vec2 vertex_texcoords0;
attribute vec3 vertex_normal;
uniform mat4 projectioncameramatrix;
uniform mat4 camerainversematrix;
// World to camera rotation.
uniform mat3 camerainversenormalmatrix;
// One instance at a time: its record, the colour in the fourth column.
uniform mat4 entitymatrix;
varying vec4 color;
varying vec2 texcoords;
varying vec3 normal;
varying vec3 place;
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
    normal = camerainversenormalmatrix * (mat3(record) * vertex_normal);
    vec4 global = record * vec4(vertex_position, 1.0);
    place = (camerainversematrix * global).xyz;
    gl_Position = projectioncameramatrix * global;
}
@OpenGL2.Fragment
#version 120
uniform vec4 materialcolordiffuse;
uniform vec4 materialcolorspecular;
uniform sampler2D texture0;
uniform vec4 ambientlight;
// Up to four lights in camera space: w 0 in the position is a directional light, cone cosines
// (outer, inner) with the inner one below the outer, such as (1, 0), are no cone.
uniform float lightrange[4];
uniform vec2 lightingconeanglescos[4];
uniform vec3 lightdirection[4];
uniform vec4 lightposition[4];
uniform vec4 lightcolor[4];
uniform vec4 lightspecular[4];
varying vec4 color;
varying vec2 texcoords;
varying vec3 normal;
varying vec3 place;
void main()
{
    vec4 albedo = materialcolordiffuse * texture2D(texture0, texcoords) * color;
    // A zero normal (a sprite's quad) is unlit: the albedo as it is.
    if (dot(normal, normal) == 0.0)
    {
        gl_FragColor = albedo;
        return;
    }
    vec3 n = normalize(normal);
    vec3 eye = normalize(place);
    vec3 lit = albedo.rgb * ambientlight.rgb;
    for (int i = 0; i < 4; ++i)
    {
        vec3 l;
        float falloff = 1.0;
        if (lightposition[i].w == 0.0)
        {
            // An entry without a light has no direction either.
            if (dot(lightdirection[i], lightdirection[i]) == 0.0)
                continue;
            l = -normalize(lightdirection[i]);
        }
        else
        {
            vec3 towards = lightposition[i].xyz - place;
            float distance = length(towards);
            l = distance > 0.0 ? towards / distance : vec3(0.0);
            falloff = max(1.0 - distance / lightrange[i], 0.0);
            vec2 cone = lightingconeanglescos[i];
            if (cone.y >= cone.x)
            {
                float c = -dot(l, normalize(lightdirection[i]));
                falloff *= cone.y > cone.x ? clamp((c - cone.x) / (cone.y - cone.x), 0.0, 1.0) : step(cone.x, c);
            }
        }
        float diffuse = max(dot(n, l), 0.0);
        float highlight = diffuse > 0.0 ? pow(max(dot(n, normalize(l - eye)), 0.0), 16.0) : 0.0;
        lit += (albedo.rgb * lightcolor[i].rgb * diffuse + materialcolorspecular.rgb * lightspecular[i].rgb * highlight) *
               falloff;
    }
    gl_FragColor = vec4(lit, albedo.a);
}
