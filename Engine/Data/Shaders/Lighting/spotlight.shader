@OpenGL4.Vertex
#version 400
uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
in vec3 vertex_position;
#ifdef USESHADOW
// The light's projection-camera matrix, from the camera's and the inverse product.
uniform mat4 lightprojectioncamerainversematrix;
flat out mat4 lightclip;
#endif

void main()
{
#ifdef USESHADOW
    lightclip = projectioncameramatrix * inverse(lightprojectioncamerainversematrix);
#endif
    // The fourth column of an entity matrix carries a colour.
    mat4 placement = entitymatrix;
    placement[0][3] = 0.0;
    placement[1][3] = 0.0;
    placement[2][3] = 0.0;
    placement[3][3] = 1.0;
    gl_Position = projectioncameramatrix * placement * vec4(vertex_position, 1.0);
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

// The camera-space position (+z ahead, +y up) of a G-buffer texel from its window depth; an
// orthographic camera's depth runs evenly from near to far, its x and y are pixels over the zoom.
vec3 CameraPosition(ivec2 texel, float depth)
{
    float near = camerarange.x;
    float far = camerarange.y;
    vec2 ndc = vec2((float(texel.x) + 0.5) / buffersize.x * 2.0 - 1.0, 1.0 - (float(texel.y) + 0.5) / buffersize.y * 2.0);
    if (cameraprojectionmode == 2)
        return vec3(ndc * buffersize * 0.5 / camerazoom, near + depth * (far - near));
    float ahead = 2.0 * far * near / (far + near - (depth * 2.0 - 1.0) * (far - near));
    return vec3(ndc.x * buffersize.x / buffersize.y, ndc.y, camerazoom) * ahead / camerazoom;
}

// The unit vector from the camera towards the point: the view axis for an orthographic camera.
vec3 ViewDirection(vec3 position)
{
    return cameraprojectionmode == 2 ? vec3(0.0, 0.0, 1.0) : normalize(position);
}

uniform vec4 lightcolor;
uniform vec4 lightspecular;

// Diffuse N.L and a Blinn-Phong highlight towards the light direction l (unit, towards the light).
vec3 Shade(vec4 albedo, vec3 normal, vec3 specular, vec3 position, vec3 l)
{
    float diffuse = max(dot(normal, l), 0.0);
    vec3 halfway = normalize(l - ViewDirection(position));
    float highlight = diffuse > 0.0 ? pow(max(dot(normal, halfway), 0.0), 16.0) : 0.0;
    return albedo.rgb * lightcolor.rgb * diffuse + specular * lightspecular.rgb * highlight;
}

uniform vec3 lightposition;
uniform vec2 lightrange;
uniform vec3 lightdirection;
// Cosines of the outer and the inner cone angle.
uniform vec2 lightconeanglescos;

#ifdef USESHADOW
// The cone's depth map, compared at unit 5.
uniform sampler2DShadow texture5;
uniform mat4 cameramatrix;
uniform vec2 lightshadowmapoffset;
uniform float shadowmapsize;
flat in mat4 lightclip;

// 1 where the light reaches the camera-space point, 0 in shadow: the share of KERNEL by KERNEL
// taps a texel apart that find it nearer the light than the map's depth.
float Shadow(vec3 position)
{
    vec4 clip = lightclip * (cameramatrix * vec4(position, 1.0));
    vec2 coords = clip.xy / clip.w * 0.5 + 0.5;
    if (clip.w <= lightrange.x || any(lessThan(coords, vec2(0.0))) || any(greaterThan(coords, vec2(1.0))))
        return 1.0;
    // The distance along the light's axis, moved towards the light by the offset pair (scaled by
    // its second value, less its first), as the projection stores it.
    float near = lightrange.x;
    float far = lightrange.y;
    float distance = max(clip.w * lightshadowmapoffset.y - lightshadowmapoffset.x, near);
    float reference = ((far + near) / (far - near) - 2.0 * far * near / ((far - near) * distance)) * 0.5 + 0.5;
    float texel = 1.0 / shadowmapsize;
    float lit = 0.0;
    for (int x = 0; x < KERNEL; ++x)
        for (int y = 0; y < KERNEL; ++y)
            lit += texture(texture5, vec3(coords + (vec2(x, y) - float(KERNEL - 1) * 0.5) * texel, reference));
    return lit / float(KERNEL * KERNEL);
}
#endif

void main()
{
    ivec2 texel = GBufferTexel();
    vec3 sum = vec3(0.0);
    for (int s = 0; s < SAMPLECOUNT; ++s)
    {
        vec3 encoded = Fetch(texture2, texel, s).rgb;
        if (encoded == vec3(0.0))
            continue;
        vec3 position = CameraPosition(texel, Fetch(texture0, texel, s).r);
        vec3 tolight = lightposition - position;
        vec3 l = normalize(tolight);
        // Linear falloff reaching 0 at the light's far range.
        float attenuation = max(1.0 - length(tolight) / lightrange.y, 0.0);
        // Full inside the inner cone, fading to 0 at the outer one.
        float along = dot(-l, normalize(lightdirection));
        float width = lightconeanglescos.y - lightconeanglescos.x;
        attenuation *= width > 0.0 ? clamp((along - lightconeanglescos.x) / width, 0.0, 1.0) : step(lightconeanglescos.x, along);
#ifdef USESHADOW
        if (attenuation > 0.0)
            attenuation *= Shadow(position);
#endif
        sum += Shade(Fetch(texture1, texel, s), normalize(encoded * 2.0 - 1.0), Fetch(texture3, texel, s).rgb,
                     position, l) * attenuation;
    }
    fragData0 = vec4(sum / float(SAMPLECOUNT), 0.0);
}
