@OpenGL4.Vertex
#version 400

// One instance per id of the camera's far list: the upright quad (normal -z) faces the camera
// with the side view nearest to the direction it sees the instance from; the flat quad (normal -y)
// shows the top view when the camera looks down steeply, and the quad the view hides is placed
// outside the clip volume, so it makes no fragment. Each quad covers only the rectangle of its
// atlas outside which every sample of the levels its pixels can reach is clear: the corners
// follow from the texture coordinates, x = u - 0.5 and y (or z) = 0.5 - v, as the unit quads'.
in vec3 vertex_position;
in vec3 vertex_normal;
in vec2 vertex_texcoords0;
in uint vertex_texcoords1;

uniform mat4 projectioncameramatrix;
uniform mat4 cameramatrix;
uniform float CellResolution;
uniform float Density;
uniform float TerrainSize;
uniform float TerrainHeight;
uniform float TerrainResolution;
uniform float variationmapresolution;
uniform float billboardviews;
uniform float billboardvscale;
uniform vec2 gridoffset;
uniform vec2 InstanceOffset;
uniform vec2 scalerange;
uniform vec2 colorrange;
uniform vec3 cameraposition;
uniform vec3 billboardscale;
uniform vec3 positionoffset;
uniform int cameraprojectionmode;
uniform vec2 buffersize;
// Per atlas level L, the rectangle (u0, v0, u1, v1) outside which levels 0 to L are clear: side
// views in a view's own coordinates, then the top view.
uniform vec4 billboardoutline[9];
uniform vec4 billboardtopoutline[9];
uniform sampler2D texture5;
uniform sampler2D texture6;
uniform sampler2D texture9;

out vec2 texcoords;
flat out int top;
flat out float view;
flat out float factor;
flat out float distance;
// From the photographing camera's space into the world.
flat out mat3 turn;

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

// The rows of a turn by the yaw, as the engine builds them, as columns.
mat3 Yaw(float degrees)
{
    float a = radians(degrees);
    return mat3(vec3(cos(a), 0.0, sin(a)), vec3(0.0, 1.0, 0.0), vec3(-sin(a), 0.0, cos(a)));
}

// Clip plane 0: a water reflection keeps only what lies above the water.
uniform vec4 clipplane0;
out float clipdistance;
void main()
{
    int c = int(vertex_texcoords1);
    int n = int(CellResolution);
    ivec2 grid = ivec2(gridoffset) + ivec2(c % n, c / n) + ivec2(InstanceOffset);
    int r = int(variationmapresolution);
    ivec2 cell = ivec2(Wrap(grid.x, r), Wrap(grid.y + r / 2, r));
    float e[16];
    for (int k = 0; k < 16; ++k)
        e[k] = texelFetch(texture5, ivec2(16 * cell.x + k, cell.y), 0).r;
    float s = scalerange.x + (scalerange.y - scalerange.x) * e[15];
    float px = float(grid.x) * Density + e[12];
    float pz = float(grid.y) * Density + e[14];
    int resolution = int(TerrainResolution);
    vec2 t = clamp(vec2(px, pz) / (TerrainSize / TerrainResolution) + float(resolution / 2), vec2(-2.0),
                   vec2(TerrainResolution + 1.0));
    ivec2 t0 = ivec2(floor(t));
    ivec2 t1 = ivec2(ceil(t));
    vec2 f = t - vec2(t0);
    float h = ((HeightSample(t0, resolution) * (1.0 - f.x) + HeightSample(ivec2(t1.x, t0.y), resolution) * f.x) * (1.0 - f.y) +
               (HeightSample(ivec2(t0.x, t1.y), resolution) * (1.0 - f.x) + HeightSample(t1, resolution) * f.x) * f.y) *
              TerrainHeight;
    vec3 origin = vec3(px, h, pz);
    mat3 instance = mat3(vec3(e[0], e[1], e[2]), vec3(e[4], e[5], e[6]), vec3(e[8], e[9], e[10]));
    vec3 center = origin + instance * (positionoffset * s);

    // The direction the camera sees the instance along: towards it, or the view direction.
    vec3 look = cameraprojectionmode == 2 ? vec3(cameramatrix[0][2], cameramatrix[1][2], cameramatrix[2][2])
                                          : center - cameraposition;
    look = length(look) > 0.0 ? normalize(look) : vec3(0.0, 0.0, 1.0);
    top = -look.y > 0.866 ? 1 : 0;
    bool flatquad = vertex_normal.y < -0.5;
    bool hidden = flatquad ? top == 0 : top != 0;

    // The view whose camera looked along the same direction in the model's space.
    vec3 local = transpose(instance) * look;
    float angle = degrees(atan(local.x, local.z));
    view = mod(floor(angle / (360.0 / billboardviews) + 0.5), billboardviews);
    factor = mix(colorrange.x, colorrange.y, e[3]);
    distance = length(origin - cameraposition);
    vec2 horizontal = length(look.xz) > 0.0 ? normalize(look.xz) : vec2(0.0, 1.0);
    vec3 right = vec3(horizontal.y, 0.0, -horizontal.x);

    // The finest level a pixel can sample has log2(texels of a view across / pixels across the
    // quad); three levels more cover the quad's foreshortening (at most a factor of 2 upright,
    // seen from below 60 degrees), its depth and the next level a trilinear sample blends in.
    // An instance reaching behind the camera takes the whole quad.
    float size = (flatquad ? billboardvscale : billboardscale.x) * s;
    vec4 a = projectioncameramatrix * vec4(center, 1.0);
    vec4 b = projectioncameramatrix * vec4(center + right * size, 1.0);
    float pixels = a.w > 0.0 && b.w > 0.0 ? length((b.xy / b.w - a.xy / a.w) * buffersize * 0.5) : 0.0;
    int level = clamp(int(floor(log2(float(textureSize(texture9, 0).x) / max(pixels, 1e-6)))) + 3, 0, 8);
    vec4 outline = pixels > 0.0 ? (flatquad ? billboardtopoutline[level] : billboardoutline[level]) : vec4(0.0, 0.0, 1.0, 1.0);
    texcoords = mix(outline.xy, outline.zw, vertex_texcoords0);

    vec3 placed;
    if (flatquad)
    {
        placed = center + instance * (vec3(texcoords.x - 0.5, 0.0, 0.5 - texcoords.y) * size);
        turn = instance * mat3(vec3(1.0, 0.0, 0.0), vec3(0.0, 0.0, 1.0), vec3(0.0, -1.0, 0.0));
    }
    else
    {
        placed = center + (right * (texcoords.x - 0.5) + vec3(0.0, 0.5 - texcoords.y, 0.0)) * size;
        turn = instance * Yaw(-view * (360.0 / billboardviews));
    }
    vec4 clipworld = vec4(placed, 1.0);
    clipdistance = dot(clipplane0, clipworld);
    gl_Position = hidden ? vec4(0.0, 0.0, 2.0, 1.0) : projectioncameramatrix * clipworld;
}

@OpenGL4.Fragment
#version 400

// The side atlas holds the views in a row, view l from x = l / views; the top view has its own.
// Both store each view's top row first, as the G-buffer they were copied from.
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform sampler2D texture9;
uniform sampler2D texture10;
uniform sampler2D texture11;
uniform mat3 camerainversenormalmatrix;
uniform vec2 faderange;
uniform float billboardviews;

in vec2 texcoords;
flat in int top;
flat in float view;
flat in float factor;
flat in float distance;
flat in mat3 turn;

out vec4 fragData0;
out vec4 fragData1;
out vec4 fragData2;

float Threshold()
{
    const float pattern[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
    ivec2 p = ivec2(gl_FragCoord.xy) & 3;
    return (pattern[p.y * 4 + p.x] + 0.5) / 16.0;
}

in float clipdistance;
void main()
{
    // The side views in a row, and the gradients of the atlas coordinates taken before any
    // fragment can leave: after a discard implicit derivatives are undefined.
    vec2 at = top != 0 ? texcoords : vec2((view + texcoords.x) / billboardviews, texcoords.y);
    vec2 dx = dFdx(at);
    vec2 dy = dFdy(at);
    if (clipdistance > 0.0)
        discard;
    // A filtered sample holds each value times the share of it the model covers (cleared texels
    // are 0), and that share in the normal's alpha. The outline is where half is covered; inside
    // it the share is divided out of all three, so an edge shows the model's own colour, normal
    // and specular rather than a mix with the clear (near black, and a normal pointing down).
    // The coverage test first: most of a tree's rectangle is clear, and a clear pixel needs
    // nothing else. Billboards arrive over the fade range.
    vec4 encoded = top != 0 ? textureGrad(texture10, at, dx, dy) : textureGrad(texture1, at, dx, dy);
    if (encoded.a < 0.5 || (distance - faderange.x) / (faderange.y - faderange.x) <= Threshold())
        discard;
    float unweight = 1.0 / encoded.a;
    vec4 albedo = (top != 0 ? textureGrad(texture9, at, dx, dy) : textureGrad(texture0, at, dx, dy)) * unweight;
    vec3 specular = (top != 0 ? textureGrad(texture11, at, dx, dy) : textureGrad(texture2, at, dx, dy)).rgb * unweight;
    vec3 normal = camerainversenormalmatrix * (turn * (encoded.xyz * unweight * 2.0 - 1.0));
    fragData0 = vec4(albedo.rgb * factor, albedo.a);
    fragData1 = vec4(normalize(normal) * 0.5 + 0.5, 0.0);
    fragData2 = vec4(specular, 0.0);
}
