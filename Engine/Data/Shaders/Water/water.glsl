@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
uniform mat4 projectioncameramatrix;
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
// The world point under the fragment.
out vec3 place;
void main()
{
    // The record carries a colour in its fourth column; the placement has none there.
    mat4 record = instances.matrix[gl_InstanceID];
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    vec4 global = record * vec4(vertex_position, 1.0);
    place = global.xyz;
    gl_Position = projectioncameramatrix * global;
}
@OpenGL4.Fragment
#version 400
// WATER_FORM: 0 above the water, 1 above at shader quality 0, 2 below, 3 below at quality 0.
#if WATER_FORM == 1
uniform samplerCube texture0;
uniform float skybox;
uniform vec4 camerabackgroundcolor;
#else
uniform sampler2D texture0;
#endif
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform sampler2D texture3;
uniform float blend;
uniform vec4 materialcolordiffuse;
uniform vec2 buffersize;
uniform int isbackbuffer;
uniform vec3 cameraposition;
// The plane (0, -1, 0, water height) in camera space.
uniform vec4 camerawaterplane;
in vec3 place;
out vec4 fragData0;

// The surface normal in world space, blended between this frame's normal map and the next's. The
// maps hold x in red, z in green and up in blue, each from 0 to 1, and tile every 32 units.
vec3 WaterNormal()
{
    vec2 at = place.xz / 32.0;
    vec3 n = mix(texture(texture1, at).rgb, texture(texture2, at).rgb, blend) * 2.0 - 1.0;
    return normalize(vec3(n.x, n.z, n.y));
}

// The share of the reflection: a little looking straight down, all of it at a grazing angle.
float Fresnel(vec3 n)
{
    float c = clamp(abs(dot(n, normalize(cameraposition - place))), 0.0, 1.0);
    return 0.02 + 0.98 * pow(1.0 - c, 5.0);
}

// The fragment's place in the screen images, whose rows run the other way in the window.
vec2 ScreenPoint()
{
    vec2 point = gl_FragCoord.xy / buffersize;
    if (isbackbuffer == 1)
        point.y = 1.0 - point.y;
    return point;
}

#if WATER_FORM >= 2
// The share of the water colour seen from below: more the deeper the eye, whose depth under the
// surface is the camera-space water plane's distance term.
float Murk(float least)
{
    return clamp(least + 0.02 * camerawaterplane.w, least, 0.9);
}
#endif

void main()
{
    vec3 n = WaterNormal();
#if WATER_FORM == 0
    vec2 point = ScreenPoint();
    vec2 ripple = n.xz * 0.02;
    vec3 beneath = mix(texture(texture3, point - ripple).rgb, materialcolordiffuse.rgb, 0.5 * materialcolordiffuse.a);
    fragData0 = vec4(mix(beneath, texture(texture0, point + ripple).rgb, Fresnel(n)), 1.0);
#elif WATER_FORM == 1
    vec3 sky = skybox > 0.5 ? texture(texture0, reflect(normalize(place - cameraposition), n)).rgb
                            : camerabackgroundcolor.rgb;
    float f = Fresnel(n);
    fragData0 = vec4(mix(materialcolordiffuse.rgb, sky, f), mix(0.6, 1.0, f) * materialcolordiffuse.a);
#elif WATER_FORM == 2
    vec3 above = texture(texture3, ScreenPoint() + n.xz * 0.02).rgb;
    fragData0 = vec4(mix(above, materialcolordiffuse.rgb, Murk(0.5)), 1.0);
#else
    fragData0 = vec4(materialcolordiffuse.rgb, Murk(0.6) * materialcolordiffuse.a);
#endif
}
