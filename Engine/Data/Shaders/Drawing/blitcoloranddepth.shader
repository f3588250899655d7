@OpenGL4.Vertex
#version 400
// The destination's whole size from the vertex number alone, placed by the projection: the
// 2D draw matrix, offset and colour do not apply to a copy.
uniform mat4 projectionmatrix;
uniform vec2 buffersize;
out vec2 texcoords;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    // Texel row 0 at the top.
    texcoords = corner;
    gl_Position = projectionmatrix * vec4(corner * buffersize, 0.0, 1.0);
}
@OpenGL4.Fragment
#version 400
#ifdef MULTISAMPLE
uniform sampler2DMS texture0;
uniform sampler2DMS texture1;
#else
uniform sampler2D texture0;
uniform sampler2D texture1;
#endif
uniform int samplecount;
in vec2 texcoords;
out vec4 fragData0;
void main()
{
#ifdef MULTISAMPLE
    ivec2 texel = ivec2(texcoords * vec2(textureSize(texture0)));
    vec4 sum = vec4(0.0);
    for (int i = 0; i < samplecount; ++i)
        sum += texelFetch(texture0, texel, i);
    fragData0 = sum / float(samplecount);
    gl_FragDepth = texelFetch(texture1, texel, 0).r;
#else
    fragData0 = texture(texture0, texcoords);
    gl_FragDepth = texture(texture1, texcoords).r;
#endif
}
@OpenGL2.Vertex
#version 120
#extension GL_EXT_gpu_shader4 : require
// As the OpenGL 4 copy: the destination's whole size from the vertex number alone. This driver
// makes no multisampled textures, so MULTISAMPLE changes nothing here.
uniform mat4 projectionmatrix;
uniform vec2 buffersize;
varying vec2 texcoords;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    // Texel row 0 at the top.
    texcoords = corner;
    gl_Position = projectionmatrix * vec4(corner * buffersize, 0.0, 1.0);
}
@OpenGL2.Fragment
#version 120
uniform sampler2D texture0;
uniform sampler2D texture1;
varying vec2 texcoords;
void main()
{
    gl_FragColor = texture2D(texture0, texcoords);
    gl_FragDepth = texture2D(texture1, texcoords).r;
}
