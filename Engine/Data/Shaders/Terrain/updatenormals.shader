@OpenGL4.Vertex
#version 400
// The height map drawn over the whole normal map, placed by the 2D projection and its corners
// alone. Vertex x is the corner index.
in vec3 vertex_position;
uniform mat4 projectionmatrix;
uniform vec2 position[4];
void main()
{
    int corner = int(vertex_position.x + 0.5);
    gl_Position = projectionmatrix * vec4(position[corner], 0.0, 1.0);
}
@OpenGL4.Fragment
#version 400
// Normal-map texel (x, z) in memory order is the normal of height texel (x, z): the neighbours'
// weighted differences as the terrain's height queries take them, samples beyond the edge 0.
uniform sampler2D texture0;
uniform vec3 terrainscale;
out vec4 fragData0;
float Sample(ivec2 texel)
{
    ivec2 size = textureSize(texture0, 0);
    if (any(lessThan(texel, ivec2(0))) || any(greaterThanEqual(texel, size)))
        return 0.0;
    return texelFetch(texture0, texel, 0).r;
}
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    const float w = 0.70710677;
    const float d = 1.0 + 2.0 * w;
    float left = (w * Sample(t + ivec2(-1, -1)) + Sample(t + ivec2(-1, 0)) + w * Sample(t + ivec2(-1, 1))) / d;
    float right = (w * Sample(t + ivec2(1, -1)) + Sample(t + ivec2(1, 0)) + w * Sample(t + ivec2(1, 1))) / d;
    float top = (w * Sample(t + ivec2(-1, -1)) + Sample(t + ivec2(0, -1)) + w * Sample(t + ivec2(1, -1))) / d;
    float bottom = (w * Sample(t + ivec2(-1, 1)) + Sample(t + ivec2(0, 1)) + w * Sample(t + ivec2(1, 1))) / d;
    float nx = left - right;
    float nz = top - bottom;
    float u = clamp(nx * nx + nz * nz, 0.0, 1.0);
    float ny = sqrt(1.0 - u) / (terrainscale.y / terrainscale.x);
    fragData0 = vec4(normalize(vec3(nx, ny, nz)) * 0.5 + 0.5, 1.0);
}
