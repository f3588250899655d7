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

uniform vec4 ambientlight;

void main()
{
    ivec2 texel = GBufferTexel();
    vec4 sum = vec4(0.0);
    for (int s = 0; s < SAMPLECOUNT; ++s)
    {
        vec4 albedo = Fetch(texture1, texel, s);
        vec3 encoded = Fetch(texture2, texel, s).rgb;
        // Unlit pixels (sky, clear colour, editor views) keep their colour.
        sum += encoded == vec3(0.0) ? albedo : vec4(albedo.rgb * ambientlight.rgb, albedo.a);
    }
    fragData0 = sum / float(SAMPLECOUNT);
    gl_FragDepth = Fetch(texture0, texel, 0).r;
}
