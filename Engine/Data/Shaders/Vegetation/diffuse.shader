@OpenGL4.Vertex
#version 400

// One instance per id of the camera's near list; the id is placed as the culling shader placed it.
in vec3 vertex_position;
in vec3 vertex_normal;
in vec2 vertex_texcoords0;
in vec4 vertex_color;
in uint vertex_texcoords1;

uniform mat4 projectioncameramatrix;
uniform mat3 camerainversenormalmatrix;
uniform float CellResolution;
uniform float Density;
uniform float TerrainSize;
uniform float TerrainHeight;
uniform float TerrainResolution;
uniform float variationmapresolution;
uniform vec2 gridoffset;
uniform vec2 InstanceOffset;
uniform vec2 scalerange;
uniform vec2 colorrange;
uniform vec3 cameraposition;
uniform sampler2D texture5;
uniform sampler2D texture6;

out vec2 texcoords;
out vec3 normal;
out vec4 color;
flat out float distance;

int Wrap(int a, int r)
{
    return a >= 0 ? a % r : r - 1 - (~a) % r;
}

float HeightSample(ivec2 texel, int resolution)
{
    if (any(lessThan(texel, ivec2(0))) || any(greaterThanEqual(texel, ivec2(resolution))))
        return 0.0;
    return texelFetch(texture6, texel, 0).r;
}

// Clip plane 0: a water reflection keeps only what lies above the water.
uniform vec4 clipplane0;
out float clipdistance;
void main()
{
    int c = int(vertex_texcoords1);
    int n = int(CellResolution);
    ivec2 grid = ivec2(gridoffset) + ivec2(c % n, c / n) + ivec2(InstanceOffset);
    int r = int(variationmapresolution);
    ivec2 cell = ivec2(Wrap(grid.x, r), Wrap(grid.y + r / 2, r));
    float e[16];
    for (int k = 0; k < 16; ++k)
        e[k] = texelFetch(texture5, ivec2(16 * cell.x + k, cell.y), 0).r;
    float s = scalerange.x + (scalerange.y - scalerange.x) * e[15];
    float px = float(grid.x) * Density + e[12];
    float pz = float(grid.y) * Density + e[14];
    int resolution = int(TerrainResolution);
    vec2 t = clamp(vec2(px, pz) / (TerrainSize / TerrainResolution) + float(resolution / 2), vec2(-2.0),
                   vec2(TerrainResolution + 1.0));
    ivec2 t0 = ivec2(floor(t));
    ivec2 t1 = ivec2(ceil(t));
    vec2 f = t - vec2(t0);
    float h = ((HeightSample(t0, resolution) * (1.0 - f.x) + HeightSample(ivec2(t1.x, t0.y), resolution) * f.x) * (1.0 - f.y) +
               (HeightSample(ivec2(t0.x, t1.y), resolution) * (1.0 - f.x) + HeightSample(t1, resolution) * f.x) * f.y) *
              TerrainHeight;
    vec3 origin = vec3(px, h, pz);
    mat3 turn = mat3(vec3(e[0], e[1], e[2]), vec3(e[4], e[5], e[6]), vec3(e[8], e[9], e[10]));

    float factor = mix(colorrange.x, colorrange.y, e[3]);
    color = vec4(vec3(factor), 1.0) * vec4(1.0 - vertex_color.rgb, vertex_color.a);
    texcoords = vertex_texcoords0;
    normal = camerainversenormalmatrix * (turn * vertex_normal);
    distance = length(origin - cameraposition);
    vec4 clipworld = vec4(turn * (vertex_position * s) + origin, 1.0);
    clipdistance = dot(clipplane0, clipworld);
    gl_Position = projectioncameramatrix * clipworld;
}

@OpenGL4.Fragment
#version 400

uniform vec4 materialcolordiffuse;
uniform vec4 materialcolorspecular;
uniform sampler2D texture0;
uniform vec2 faderange;

in vec2 texcoords;
in vec3 normal;
in vec4 color;
flat in float distance;

out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;

// A 4 by 4 ordered pattern of thresholds: the fade is a screen door, as a G-buffer cannot blend.
float Threshold()
{
    const float pattern[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
    ivec2 p = ivec2(gl_FragCoord.xy) & 3;
    return (pattern[p.y * 4 + p.x] + 0.5) / 16.0;
}

in float clipdistance;
void main()
{
    if (clipdistance > 0.0)
        discard;
    // Models leave over the fade range.
    if ((distance - faderange.x) / (faderange.y - faderange.x) >= Threshold())
        discard;
    fragData0 = materialcolordiffuse * texture(texture0, texcoords) * color;
    fragData1 = vec4(normalize(normal) * 0.5 + 0.5, 0.0);
    fragData2 = vec4(materialcolorspecular.rgb, 0.0);
}
