@OpenGL4.Vertex
#version 400

// One vertex per candidate: the point stream is drawn instanced, so candidate c is
// instance * VBOSize + vertex. The geometry stage does the tests.
uniform int VBOSize;

flat out int candidate;

void main()
{
    candidate = gl_InstanceID * VBOSize + gl_VertexID;
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}

@OpenGL4.Geometry
#version 400

layout(points) in;
layout(points, max_vertices = 1) out;

uniform int NumInstances;
uniform float CellResolution;
uniform float Density;
uniform float TerrainSize;
uniform float TerrainHeight;
uniform float TerrainResolution;
uniform float variationmapresolution;
uniform vec2 gridoffset;
uniform vec2 InstanceOffset;
uniform vec2 scalerange;
uniform vec2 sloperange;
uniform vec2 heightrange;
uniform vec2 viewrange;
uniform vec3 aabbmin;
uniform vec3 aabbmax;
uniform vec3 cameraposition;
uniform vec4 frustumplane0;
uniform vec4 frustumplane1;
uniform vec4 frustumplane2;
uniform vec4 frustumplane3;
uniform vec4 frustumplane4;
uniform vec4 frustumplane5;
// The variation map, the terrain's height map and its normal map.
uniform sampler2D texture5;
uniform sampler2D texture6;
uniform sampler2D texture7;

flat in int candidate[];

flat out uint transformfeedback0;

// a wrapped into [0, r); GLSL leaves % of a negative number undefined.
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

vec3 NormalSample(ivec2 texel, int resolution)
{
    return texelFetch(texture7, clamp(texel, ivec2(0), ivec2(resolution - 1)), 0).xyz * 2.0 - 1.0;
}

void main()
{
    int c = candidate[0];
    if (c >= NumInstances)
        return;
    int n = int(CellResolution);
    ivec2 grid = ivec2(gridoffset) + ivec2(c % n, c / n) + ivec2(InstanceOffset);

    // The variation record of the grid point, as the processor finds it.
    int r = int(variationmapresolution);
    ivec2 cell = ivec2(Wrap(grid.x, r), Wrap(grid.y + r / 2, r));
    float e[16];
    for (int k = 0; k < 16; ++k)
        e[k] = texelFetch(texture5, ivec2(16 * cell.x + k, cell.y), 0).r;
    float s = scalerange.x + (scalerange.y - scalerange.x) * e[15];
    float px = float(grid.x) * Density + e[12];
    float pz = float(grid.y) * Density + e[14];

    // Elevation and slope from the terrain's four surrounding texels, blended as the terrain
    // blends them.
    int resolution = int(TerrainResolution);
    float cellsize = TerrainSize / TerrainResolution;
    vec2 t = clamp(vec2(px, pz) / cellsize + float(resolution / 2), vec2(-2.0), vec2(TerrainResolution + 1.0));
    ivec2 t0 = ivec2(floor(t));
    ivec2 t1 = ivec2(ceil(t));
    vec2 f = t - vec2(t0);
    float h = ((HeightSample(t0, resolution) * (1.0 - f.x) + HeightSample(ivec2(t1.x, t0.y), resolution) * f.x) * (1.0 - f.y) +
               (HeightSample(ivec2(t0.x, t1.y), resolution) * (1.0 - f.x) + HeightSample(t1, resolution) * f.x) * f.y) *
              TerrainHeight;
    vec3 normal = (NormalSample(t0, resolution) * (1.0 - f.x) + NormalSample(ivec2(t1.x, t0.y), resolution) * f.x) * (1.0 - f.y) +
                  (NormalSample(ivec2(t0.x, t1.y), resolution) * (1.0 - f.x) + NormalSample(t1, resolution) * f.x) * f.y;
    float slope = 90.0 - degrees(asin(clamp(normal.y, -1.0, 1.0)));
    if (slope < sloperange.x || slope > sloperange.y || h < heightrange.x || h > heightrange.y)
        return;

    vec3 origin = vec3(px, h, pz);
    float distance = length(origin - cameraposition);
    if (distance < viewrange.x || distance > viewrange.y)
        return;

    // Rejected only when all eight corners of the placed box lie outside one plane.
    mat3 turn = mat3(vec3(e[0], e[1], e[2]) * s, vec3(e[4], e[5], e[6]) * s, vec3(e[8], e[9], e[10]) * s);
    vec4 planes[6] = vec4[6](frustumplane0, frustumplane1, frustumplane2, frustumplane3, frustumplane4, frustumplane5);
    for (int p = 0; p < 6; ++p)
    {
        bool outside = true;
        for (int k = 0; k < 8 && outside; ++k)
        {
            vec3 corner = vec3((k & 1) != 0 ? aabbmax.x : aabbmin.x, (k & 2) != 0 ? aabbmax.y : aabbmin.y,
                               (k & 4) != 0 ? aabbmax.z : aabbmin.z);
            vec3 placed = turn * corner + origin;
            outside = dot(planes[p].xyz, placed) + planes[p].w > 0.0;
        }
        if (outside)
            return;
    }
    transformfeedback0 = uint(c);
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
    EmitVertex();
    EndPrimitive();
}
