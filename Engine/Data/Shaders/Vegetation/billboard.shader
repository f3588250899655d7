@OpenGL4.Vertex
#version 400

// One instance per id of the camera's far list: the upright quad (normal -z) faces the camera
// with the side view nearest to the direction it sees the instance from; the flat quad (normal -y)
// shows the top view when the camera looks down steeply.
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
uniform sampler2D texture5;
uniform sampler2D texture6;

out vec2 texcoords;
flat out int top;
flat out int hidden;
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
    hidden = (flatquad ? 1 - top : top);

    // The view whose camera looked along the same direction in the model's space.
    vec3 local = transpose(instance) * look;
    float angle = degrees(atan(local.x, local.z));
    view = mod(floor(angle / (360.0 / billboardviews) + 0.5), billboardviews);
    factor = mix(colorrange.x, colorrange.y, e[3]);
    distance = length(origin - cameraposition);
    texcoords = vertex_texcoords0;

    vec3 placed;
    if (flatquad)
    {
        placed = center + instance * (vertex_position * billboardvscale * s);
        turn = instance * mat3(vec3(1.0, 0.0, 0.0), vec3(0.0, 0.0, 1.0), vec3(0.0, -1.0, 0.0));
    }
    else
    {
        vec2 horizontal = length(look.xz) > 0.0 ? normalize(look.xz) : vec2(0.0, 1.0);
        vec3 right = vec3(horizontal.y, 0.0, -horizontal.x);
        placed = center + (right * vertex_position.x + vec3(0.0, vertex_position.y, 0.0)) * billboardscale.x * s;
        turn = instance * Yaw(-view * (360.0 / billboardviews));
    }
    gl_Position = projectioncameramatrix * vec4(placed, 1.0);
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
flat in int hidden;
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

void main()
{
    // Billboards arrive over the fade range.
    if (hidden != 0 || (distance - faderange.x) / (faderange.y - faderange.x) <= Threshold())
        discard;
    vec4 albedo, encoded, specular;
    if (top != 0)
    {
        albedo = texture(texture9, texcoords);
        encoded = texture(texture10, texcoords);
        specular = texture(texture11, texcoords);
    }
    else
    {
        vec2 at = vec2((view + texcoords.x) / billboardviews, texcoords.y);
        albedo = texture(texture0, at);
        encoded = texture(texture1, at);
        specular = texture(texture2, at);
    }
    if (albedo.a <= 0.0)
        discard;
    vec3 normal = camerainversenormalmatrix * (turn * (encoded.xyz * 2.0 - 1.0));
    fragData0 = vec4(albedo.rgb * factor, albedo.a);
    fragData1 = vec4(normalize(normal) * 0.5 + 0.5, 0.0);
    fragData2 = vec4(specular.rgb, 0.0);
}
