@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
uniform mat4 projectioncameramatrix;
layout(std140) uniform instancematrices
{
    mat4 matrix[256];
} instances;
// From a window point (x, y and depth in -1 to 1) to the world, and from the world into the
// decal's unit box; the same for every fragment.
flat out mat4 windowtoworld;
flat out mat4 worldtodecal;
flat out vec4 decalcolor;
void main()
{
    // Record 0 is the decal's: its matrix with the colour in the fourth column.
    mat4 record = instances.matrix[0];
    vec4 color = vec4(record[0][3], record[1][3], record[2][3], record[3][3]);
    record[0][3] = 0.0;
    record[1][3] = 0.0;
    record[2][3] = 0.0;
    record[3][3] = 1.0;
    // A highlighted decal arrives with its alpha lowered by 10 and shows tinted red.
    if (color.a < -9.0)
    {
        color.a += 10.0;
        color.rgb = vec3((color.r + 1.0) * 0.5, color.g * 0.5, color.b * 0.5);
    }
    decalcolor = color;
    windowtoworld = inverse(projectioncameramatrix);
    worldtodecal = inverse(record);
    gl_Position = projectioncameramatrix * (record * vec4(vertex_position, 1.0));
}
@OpenGL4.Fragment
#version 400
uniform sampler2D texture0;
// The G-buffer's depth and its normals with the receiver bits in alpha.
uniform sampler2D texture5;
uniform sampler2D texture6;
uniform vec4 materialcolordiffuse;
uniform vec4 materialcolorspecular;
uniform vec2 buffersize;
// The receiver bits the decal shows on: brushes 1, models 2, terrain 4.
uniform int RenderMode;
flat in mat4 windowtoworld;
flat in mat4 worldtodecal;
flat in vec4 decalcolor;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    float depth = texelFetch(texture5, texel, 0).r;
    vec4 receiver = texelFetch(texture6, texel, 0);
    vec4 world = windowtoworld * vec4(gl_FragCoord.xy / buffersize * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    vec3 local = (worldtodecal * vec4(world.xyz / world.w, 1.0)).xyz;
    // Projected along the box's y axis; sampled before any discard, so that neighbouring
    // fragments still give the texture its derivatives.
    vec4 albedo = materialcolordiffuse * texture(texture0, vec2(local.x + 0.5, 0.5 - local.z)) * decalcolor;
    int bits = int(receiver.a * 255.0 + 0.5);
    if (depth >= 1.0 || (bits & RenderMode) == 0 || any(greaterThan(abs(local), vec3(0.5))))
        discard;
    fragData0 = albedo;
    fragData1 = vec4(receiver.rgb, albedo.a);
    fragData2 = vec4(materialcolorspecular.rgb, albedo.a);
}
