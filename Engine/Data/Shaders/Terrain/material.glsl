@OpenGL4.Vertex
#version 400
// The one source of the six terrain material shaders. The build writes each ".shader" file from
// it with its defines after the version line: TERRAIN_LEVELS, the clipmap levels sampled (7, or
// 1 for a water reflection), and TERRAIN_MODE: 0 lit (terrain), 1 textured, 2 solid,
// 3 wireframe, 4 shadow (depth only, for a light's map); modes 1 to 3 write unlit pixels.
in vec3 vertex_position;
uniform sampler2D texture0; // height map
uniform mat4 projectioncameramatrix;
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
out vec3 worldposition;
out vec4 color;
flat out vec2 cellsize;
// Clip plane 0: a water reflection keeps only what lies above the water.
uniform vec4 clipplane0;
out float clipdistance;
void main()
{
    mat4 record = instances.matrix[gl_InstanceID];
    color = vec4(record[0][3], record[1][3], record[2][3], record[3][3]);
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    // The patch's first texel from its corner: the corner over the cell size, plus half the map.
    // The height is fetched exactly; the vertex's own y is ignored, the far edge clamped.
    int n = textureSize(texture0, 0).x;
    vec2 corner = vec2(record[3][0] / record[0][0], record[3][2] / record[2][2]) + float(n / 2);
    ivec2 texel = min(ivec2(floor(corner + 0.5)) + ivec2(floor(vertex_position.xz + 0.5)), ivec2(n - 1));
    float height = texelFetch(texture0, texel, 0).r;
    vec4 world = record * vec4(vertex_position.x, height, vertex_position.z, 1.0);
    worldposition = world.xyz;
    cellsize = vec2(record[0][0], record[2][2]);
    vec4 clipworld = world;
    clipdistance = dot(clipplane0, clipworld);
    gl_Position = projectioncameramatrix * clipworld;
}
@OpenGL4.Fragment
#version 400
// LEVELARRAYS (the engine's define, where the driver can show an array's layer as a texture of
// its own): levels 1 and on are also the layers of two arrays, colours and normals, so the finest
// level that holds a point is fetched once. llvmpipe runs both sides of every branch, so a
// fetch per level in branches costs every level at every pixel.
#if TERRAIN_LEVELS > 1 && defined(LEVELARRAYS)
#extension GL_ARB_shading_language_420pack : require
layout(binding = 16) uniform sampler2DArray texture16; // clipmap colour levels 1 and on
layout(binding = 17) uniform sampler2DArray texture17; // clipmap normal levels 1 and on
#endif
uniform sampler2D texture0; // height map
uniform sampler2D texture1; // clipmap colour level 0
#if TERRAIN_LEVELS > 1
uniform sampler2D texture2;
uniform sampler2D texture3;
uniform sampler2D texture4;
uniform sampler2D texture5;
uniform sampler2D texture6;
uniform sampler2D texture7;
uniform sampler2D texture8; // normal map
uniform sampler2D texture9; // clipmap normal level 0
uniform sampler2D texture10;
uniform sampler2D texture11;
uniform sampler2D texture12;
uniform sampler2D texture13;
uniform sampler2D texture14;
uniform sampler2D texture15;
#define NORMALMAP texture8
#define LEVELNORMALS0 texture9
#else
uniform sampler2D texture2; // normal map
uniform sampler2D texture3; // clipmap normal level 0
#define NORMALMAP texture2
#define LEVELNORMALS0 texture3
#endif
// Level sizes in world units and level centres.
uniform float texturerange[7];
uniform vec2 renderposition[8];
uniform mat3 camerainversenormalmatrix;
uniform int decalmode;
in vec3 worldposition;
in vec4 color;
flat in vec2 cellsize;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;

in float clipdistance;
void main()
{
    if (clipdistance > 0.0)
        discard;
#if TERRAIN_MODE == 4
    // Depth only.
#else
    vec2 size = vec2(textureSize(texture0, 0));
    vec2 world = worldposition.xz;
    vec2 dx = dFdx(world);
    vec2 dy = dFdy(world);
#if TERRAIN_MODE >= 2
    fragData0 = color;
    fragData1 = vec4(0.0);
    fragData2 = vec4(0.0);
#else
    // The finest level that holds the point with a margin for its filtering; level 0 spans the
    // whole terrain, N sx by N sz.
    vec2 extent0 = size * cellsize;
    vec2 uv = world / extent0 + 0.5;
    vec4 albedo = textureGrad(texture1, uv, dx / extent0, dy / extent0);
    vec3 layernormal = textureGrad(LEVELNORMALS0, uv, dx / extent0, dy / extent0).rgb;
#if TERRAIN_LEVELS > 1 && defined(LEVELARRAYS)
    int finest = 0;
    for (int i = 1; i < 7; ++i)
        if (all(lessThan(abs(world - renderposition[i]), vec2(texturerange[i] * 0.45))))
            finest = i;
    float range = texturerange[finest];
    vec3 layeruv = vec3((world - renderposition[finest]) / range + 0.5, float(finest - 1));
    vec4 levelalbedo = textureGrad(texture16, layeruv, dx / range, dy / range);
    vec3 levelnormal = textureGrad(texture17, layeruv, dx / range, dy / range).rgb;
    if (finest > 0)
    {
        albedo = levelalbedo;
        layernormal = levelnormal;
    }
#elif TERRAIN_LEVELS > 1
    bool found = false;
#define LEVEL(i, colours, normals) \
    if (!found && all(lessThan(abs(world - renderposition[i]), vec2(texturerange[i] * 0.45)))) \
    { \
        uv = (world - renderposition[i]) / texturerange[i] + 0.5; \
        albedo = textureGrad(colours, uv, dx / texturerange[i], dy / texturerange[i]); \
        layernormal = textureGrad(normals, uv, dx / texturerange[i], dy / texturerange[i]).rgb; \
        found = true; \
    }
    LEVEL(6, texture7, texture15)
    LEVEL(5, texture6, texture14)
    LEVEL(4, texture5, texture13)
    LEVEL(3, texture4, texture12)
    LEVEL(2, texture3, texture11)
    LEVEL(1, texture2, texture10)
#endif
#if TERRAIN_MODE == 1
    fragData0 = vec4(albedo.rgb, 1.0) * color;
    fragData1 = vec4(0.0);
    fragData2 = vec4(0.0);
#else
    // The normal map's normal, perturbed by the blended tangent-space layer normal (x along the
    // world's x, y along its z), in camera space.
    vec2 heightuv = (world / cellsize + size * 0.5 + 0.5) / size;
    vec3 up = normalize(texture(NORMALMAP, heightuv).rgb * 2.0 - 1.0);
    vec3 along = normalize(vec3(1.0, 0.0, 0.0) - up * up.x);
    vec3 across = cross(along, up);
    vec3 t = layernormal * 2.0 - 1.0;
    vec3 normal = normalize(along * t.x + across * t.y + up * t.z);
    fragData0 = vec4(albedo.rgb * color.rgb, 1.0);
    fragData1 = vec4(normalize(camerainversenormalmatrix * normal) * 0.5 + 0.5, float(decalmode) / 255.0);
    fragData2 = vec4(0.0);
#endif
#endif
#endif
}
