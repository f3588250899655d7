@OpenGL4.Vertex
#version 400
// The clipmap quad, its corners in texels of the level: placed by the 2D projection alone.
in vec3 vertex_position;
uniform mat4 projectionmatrix;
void main()
{
    gl_Position = projectionmatrix * vec4(vertex_position.xy, 0.0, 1.0);
}
@OpenGL4.Fragment
#version 400
// One layer blended into one clipmap level. Level texel (column c, memory row r) of a level of
// side R centred at (cx, cz), S texels wide, shows the world point
// (cx - R/2 + (c + 0.5) R/S, cz - R/2 + (r + 0.5) R/S); level 0 spans the whole terrain.
// The TERRAIN_LAYER_* defines of the shader variants are accepted; this pass needs none.
uniform sampler2D texture0; // height map
uniform sampler2D texture1; // normal map
uniform sampler2D texture2; // alpha map of the layer's group
uniform sampler2D texture5; // diffuse
uniform sampler2D texture6; // tangent-space normals (or the flat texture)
uniform sampler2D texture7; // displacement
uniform vec2 buffersize;
uniform float clipmaplevel;
uniform int isfirstlayer;
uniform int displacementblend;
uniform vec2 texturescale;
uniform vec2 alphacoordoffset;
uniform vec3 terrainscale;
uniform float terrainresolution;
uniform vec3 layerslopeconstraints;
uniform vec3 layerheightconstraints;
uniform vec2 layerscale;
uniform float layerdisplacement;
uniform vec4 layermask;
out vec4 fragData0;
out vec4 fragData1;

// Full weight inside [low, high], fading to 0 over the fade width beyond each bound; a fade of
// 0 or less is a hard step.
float Band(float value, vec3 band)
{
    if (band.z <= 0.0)
        return value >= band.x && value <= band.y ? 1.0 : 0.0;
    return clamp(1.0 - (band.x - value) / band.z, 0.0, 1.0) * clamp(1.0 - (value - band.y) / band.z, 0.0, 1.0);
}

void main()
{
    float n = terrainresolution;
    vec2 extent = n * terrainscale.xz;
    vec2 centre = vec2(0.0);
    if (clipmaplevel > 0.5)
    {
        extent = vec2(2.0 * texturescale.x);
        centre = alphacoordoffset * n;
    }
    vec2 world = centre - extent * 0.5 + gl_FragCoord.xy * extent / buffersize;
    // Height-map texel (x, z) stands at world ((x - N/2) sx, (z - N/2) sz).
    vec2 uv = (world / terrainscale.xz + n * 0.5 + 0.5) / n;
    float height = texture(texture0, uv).r;
    // Interpolated as the terrain's slope query interpolates its texel normals.
    vec3 normal = texture(texture1, uv).rgb * 2.0 - 1.0;
    float slope = 90.0 - degrees(asin(clamp(normal.y, -1.0, 1.0)));
    float weight = dot(texture(texture2, uv), layermask);
    weight *= Band(slope, layerslopeconstraints) * Band(height, layerheightconstraints);
    // One repeat of the layer's textures per layer scale in world units.
    vec2 layeruv = world / layerscale;
    if (displacementblend == 1)
        weight *= mix(1.0, texture(texture7, layeruv).r, clamp(layerdisplacement, 0.0, 1.0));
    vec3 colour = texture(texture5, layeruv).rgb;
    vec3 tangentnormal = texture(texture6, layeruv).rgb;
    if (isfirstlayer == 1)
    {
        // Layer 0 draws unblended over whatever the level held.
        fragData0 = vec4(colour * weight, 1.0);
        fragData1 = vec4(mix(vec3(127.0 / 255.0, 127.0 / 255.0, 1.0), tangentnormal, weight), 1.0);
    }
    else
    {
        fragData0 = vec4(colour, weight);
        fragData1 = vec4(tangentnormal, weight);
    }
}
