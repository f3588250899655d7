@OpenGL4.Vertex
#version 400
// The output rectangle of the 2D quad, placed by the projection and the corners alone, so that
// the 2D draw matrix (a script's translation or rotation) never moves the lighting.
uniform mat4 projectionmatrix;
uniform vec2 position[4];
in vec3 vertex_position;

void main()
{
    gl_Position = projectionmatrix * vec4(position[int(vertex_position.x)], 0.0, 1.0);
}

@OpenGL4.Fragment
#version 400
#ifndef SAMPLES
#define SAMPLES 1
#endif
#ifndef KERNEL
#define KERNEL 2
#endif
#ifndef SHADOWSTAGES
#define SHADOWSTAGES 2
#endif
// A G-buffer of one sample is a plain texture; more are multisample textures, every sample lit.
#if SAMPLES < 2
#define GBUFFER sampler2D
#define SAMPLECOUNT 1
#else
#define GBUFFER sampler2DMS
#define SAMPLECOUNT SAMPLES
#endif

uniform GBUFFER texture0;
uniform GBUFFER texture1;
uniform GBUFFER texture2;
uniform GBUFFER texture3;
uniform vec2 buffersize;
uniform int isbackbuffer;
out vec4 fragData0;

// The G-buffer stores the view's top row first; the back buffer its bottom row first.
ivec2 GBufferTexel()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    if (isbackbuffer != 0)
        texel.y = int(buffersize.y) - 1 - texel.y;
    return texel;
}

vec4 Fetch(GBUFFER image, ivec2 texel, int s)
{
#if SAMPLES < 2
    return texelFetch(image, texel, 0);
#else
    return texelFetch(image, texel, s);
#endif
}

uniform vec2 camerarange;
uniform float camerazoom;
// 2 for an orthographic camera.
uniform int cameraprojectionmode;

// The camera-space position (+z ahead, +y up) of a G-buffer texel from its window depth. In
// perspective the distance ahead is far near / (far - depth (far - near)), and x and y are the
// texel's offset from the centre over half the height, over the zoom, times that distance; an
// orthographic camera's depth runs evenly from near to far, and x and y are the offset in
// pixels over the zoom.
vec3 CameraPosition(ivec2 texel, float depth)
{
    float near = camerarange.x;
    float far = camerarange.y;
    vec2 offset = vec2(float(2 * texel.x + 1) - buffersize.x, buffersize.y - float(2 * texel.y + 1));
    if (cameraprojectionmode == 2)
        return vec3(offset * 0.5 / camerazoom, near + depth * (far - near));
    float ahead = far * near / (far - depth * (far - near));
    return vec3(offset / (buffersize.y * camerazoom), 1.0) * ahead;
}

// The unit vector from the camera towards the point: the view axis for an orthographic camera.
vec3 ViewDirection(vec3 position)
{
    return cameraprojectionmode == 2 ? vec3(0.0, 0.0, 1.0) : normalize(position);
}

uniform vec4 lightcolor;
uniform vec4 lightspecular;

// Diffuse N.L and a Blinn-Phong highlight of power 16 (four squarings) towards the light
// direction l (unit, towards the light).
vec3 Shade(vec4 albedo, vec3 normal, vec3 specular, vec3 position, vec3 l)
{
    float diffuse = max(dot(normal, l), 0.0);
    vec3 halfway = normalize(l - ViewDirection(position));
    float highlight = max(dot(normal, halfway), 0.0);
    highlight *= highlight;
    highlight *= highlight;
    highlight *= highlight;
    highlight *= highlight;
    highlight = diffuse > 0.0 ? highlight : 0.0;
    return albedo.rgb * lightcolor.rgb * diffuse + specular * lightspecular.rgb * highlight;
}

uniform vec4 ambientlight;
uniform vec3 lightdirection;

#ifdef USESHADOW
// The stages' tiles of the depth atlas, compared at unit 5.
uniform sampler2DShadow texture5;
uniform mat3 lightnormalmatrix0;
uniform mat3 lightnormalmatrix1;
uniform mat3 lightnormalmatrix2;
uniform mat3 lightnormalmatrix3;
uniform vec3 lightposition[SHADOWSTAGES];
uniform vec2 lightshadowmapoffset[SHADOWSTAGES];
uniform vec2 shadowstagepositon[4];
uniform vec2 shadowstagescale;
uniform float shadowstagerange[4];
uniform vec2 shadowmapsize;
uniform vec2 lightrange;

mat3 StageMatrix(int stage)
{
    if (stage == 0)
        return lightnormalmatrix0;
    if (stage == 1)
        return lightnormalmatrix1;
    if (stage == 2)
        return lightnormalmatrix2;
    return lightnormalmatrix3;
}

// The share of the KERNEL by KERNEL taps, a texel apart and kept inside the stage's tile, that
// find the point nearer the light than the map's depth.
float FilterShadow(vec2 coords, float reference, vec2 low, vec2 high)
{
    vec2 texel = 1.0 / shadowmapsize;
    float lit = 0.0;
    for (int x = 0; x < KERNEL; ++x)
        for (int y = 0; y < KERNEL; ++y)
        {
            vec2 tap = coords + (vec2(x, y) - float(KERNEL - 1) * 0.5) * texel;
            lit += texture(texture5, vec3(clamp(tap, low + texel * 0.5, high - texel * 0.5), reference));
        }
    return lit / float(KERNEL * KERNEL);
}

// 1 where the sun reaches the camera-space point, 0 in shadow. Stage i covers the depths after
// stage i - 1's range up to its own; a point outside its stage's square or beyond the last stage
// is lit.
float Shadow(vec3 position)
{
    for (int stage = 0; stage < SHADOWSTAGES; ++stage)
    {
        if (position.z > shadowstagerange[stage] || (stage > 0 && position.z <= shadowstagerange[stage - 1]))
            continue;
        vec3 local = StageMatrix(stage) * (position - lightposition[stage]);
        vec2 square = local.xy + 0.5;
        if (any(lessThan(square, vec2(0.0))) || any(greaterThan(square, vec2(1.0))))
            return 1.0;
        // The distance from the near plane along the light, moved towards the light by the
        // stage's offset pair (scaled by its second value, less its first).
        vec2 offset = lightshadowmapoffset[stage];
        float distance = (local.z - lightrange.x) * offset.y - offset.x;
        float reference = distance / (lightrange.y - lightrange.x);
        vec2 low = shadowstagepositon[stage];
        return FilterShadow(low + square * shadowstagescale, reference, low, low + shadowstagescale);
    }
    return 1.0;
}
#endif

void main()
{
    ivec2 texel = GBufferTexel();
    // Zero ambient light marks a pass added to an earlier one: unlit pixels add nothing then.
    bool additive = ambientlight == vec4(0.0);
    vec3 l = -normalize(lightdirection);
    vec4 sum = vec4(0.0);
    // Each sample's depth is fetched once: the first one is also the pixel's depth.
    float firstdepth = 0.0;
    for (int s = 0; s < SAMPLECOUNT; ++s)
    {
        float depth = Fetch(texture0, texel, s).r;
        if (s == 0)
            firstdepth = depth;
        vec4 albedo = Fetch(texture1, texel, s);
        vec3 encoded = Fetch(texture2, texel, s).rgb;
        if (encoded == vec3(0.0))
        {
            sum += additive ? vec4(0.0) : albedo;
            continue;
        }
        vec3 normal = normalize(encoded * 2.0 - 1.0);
        vec3 position = CameraPosition(texel, depth);
        vec3 sun = Shade(albedo, normal, Fetch(texture3, texel, s).rgb, position, l);
#ifdef USESHADOW
        sun *= Shadow(position);
#endif
        vec3 lit = albedo.rgb * ambientlight.rgb + sun;
        sum += vec4(lit, additive ? 0.0 : albedo.a);
    }
    fragData0 = sum / float(SAMPLECOUNT);
    gl_FragDepth = firstdepth;
}
