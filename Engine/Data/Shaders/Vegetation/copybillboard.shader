@OpenGL4.Vertex
#version 400

// The 2D rectangle of one view in the atlas, placed as the 2D drawing shaders place it. 2D drawing
// puts the rectangle's top on the atlas's last memory row, so the rows are read turned over: the
// atlas keeps each view's top row first, as the G-buffer holds it.
in vec3 vertex_position;
uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 offset;
uniform vec2 position[4];
uniform vec2 texcoords[4];
out vec2 texcoord;

void main()
{
    int corner = int(vertex_position.x + 0.5);
    vec4 placed = drawmatrix * vec4(position[corner], 0.0, 1.0);
    placed.xy += offset;
    texcoord = vec2(texcoords[corner].x, 1.0 - texcoords[corner].y);
    gl_Position = projectionmatrix * placed;
}

@OpenGL4.Fragment
#version 400

// The billboard camera's G-buffer: albedo, camera-space normal and specular, copied as they are
// where the model covers the texel and 0 where the clear shows; the normal's alpha holds that
// coverage, from the depth at unit 3. A filtered sample then holds each value times the share of
// it the model covers, and that share in the alpha, for the billboard shader to divide out. The
// model's own alpha cannot serve: a bark texture's is below 1 where the model covers all.
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform sampler2D texture3;
in vec2 texcoord;
out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;

void main()
{
    float covered = texture(texture3, texcoord).r < 1.0 ? 1.0 : 0.0;
    fragData0 = texture(texture0, texcoord) * covered;
    fragData1 = vec4(texture(texture1, texcoord).rgb, 1.0) * covered;
    fragData2 = texture(texture2, texcoord) * covered;
}
