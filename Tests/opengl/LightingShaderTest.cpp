/*
 * Checks the lighting shaders pixel by pixel against the same equations worked out on the CPU. The
 * fixture opens an 8 x 4 window, fills depth, colour, normal and specular textures and leaves them
 * bound to units 0 to 3. A test then loads a shader, makes it current through Enable, sets the
 * light's uniforms on the program that returns, draws, and compares the pixels read back with
 * LightTerm at CameraPosition. The order matters, because the uniform calls act on the current
 * program. The expected values start from the 8-bit colour and normal, so storage rounding does
 * not count as an error.
 */
#include "GLTest.h"
#include "PlainGLTexture.h"

#include "assets/Shader.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

constexpr int32_t Width = 8;
constexpr int32_t Height = 4;
constexpr float NearPlane = 0.5f;
constexpr float Far = 20.0f;
constexpr float Zoom = 1.5f;
constexpr float Depth = 0.9f;

struct V3
{
    float x, y, z;
    V3 operator+(V3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(V3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(float s) const { return {x * s, y * s, z * s}; }
    V3 operator*(V3 o) const { return {x * o.x, y * o.y, z * o.z}; }
    float Dot(V3 o) const { return x * o.x + y * o.y + z * o.z; }
    float Length() const { return std::sqrt(Dot(*this)); }
    // The vector must not have zero length, since the length is divided by.
    V3 Unit() const { return *this * (1.0f / Length()); }
};

// The README's lighting equations, computed on the CPU for the expected pixels.
V3 CameraPosition(int32_t x, int32_t y)
{
    // Turns the stored depth back into distance along z: depth 0 gives NearPlane, 1 gives Far, and
    // 0.9 gives 20 / (20.5 - 0.8 * 19.5), about 4.08.
    float distance = 2.0f * Far * NearPlane / (Far + NearPlane - (Depth * 2.0f - 1.0f) * (Far - NearPlane));
    float nx = (float(x) + 0.5f) / Width * 2.0f - 1.0f;
    float ny = 1.0f - (float(y) + 0.5f) / Height * 2.0f;
    // The ray is scaled so that its z equals the distance. Pixel (2, 1) has nx -0.375 and ny 0.25,
    // which gives about (-2.04, 0.68, 4.08). Row 0 has positive y, and z grows away from the
    // camera.
    return V3{nx * float(Width) / float(Height), ny, Zoom} * (distance / Zoom);
}

V3 LightTerm(V3 albedo, V3 normal, V3 specular, V3 position, V3 l, V3 color, V3 highlightcolor)
{
    // Here l points from the surface to the light, so callers that hold the direction the light
    // travels in must negate it.
    float diffuse = std::max(normal.Dot(l), 0.0f);
    // The camera sits at the origin, so subtracting the unit position adds the direction back to
    // the camera.
    V3 halfway = (l - position.Unit()).Unit();
    // A surface turned away from the light gets no highlight, even where the halfway vector would
    // still give one.
    float highlight = diffuse > 0.0f ? std::pow(std::max(normal.Dot(halfway), 0.0f), 16.0f) : 0.0f;
    return albedo * color * diffuse + specular * highlightcolor * highlight;
}

GLuint MakeTexture(GLenum internal, GLenum format, GLenum type, const void* data)
{
    return MakePlainTexture(Width, Height, internal, format, type, data);
}

} // namespace

// The lighting shaders on a hand-made G-buffer, drawn into the window (bottom row first), against
// the README's equations.
class LightingShaderTest : public GLTest
{
protected:
    Context* context = nullptr;
    GLuint textures[4] = {};
    GLuint vertices = 0;
    // Row 0 (the view's top) red, the rest green; texel (5, 2) unlit blue.
    V3 albedo[Height][Width];
    V3 normal = V3{0.3f, -0.2f, -1.0f}.Unit();
    V3 specular{0.5f, 0.25f, 1.0f};

    void SetUp() override
    {
        GLTest::SetUp();
        context = Context::Create(OpenWindow(Width, Height));
        ASSERT_NE(context, nullptr);
        std::vector<uint8_t> colors, normals, speculars;
        std::vector<float> depths(size_t(Width * Height), Depth);
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x)
            {
                bool unlit = x == 5 && y == 2;
                albedo[y][x] = unlit ? V3{0, 0, 1} : y == 0 ? V3{0.8f, 0.2f, 0.2f} : V3{0.2f, 0.6f, 0.2f};
                // The unlit texel stores a zero normal instead of an encoded one. The tests expect
                // it to keep its plain colour, or to add nothing in an additive or volume pass.
                V3 encoded = unlit ? V3{0, 0, 0} : normal * 0.5f + V3{0.5f, 0.5f, 0.5f};
                for (float c : {albedo[y][x].x, albedo[y][x].y, albedo[y][x].z, 1.0f})
                    colors.push_back(uint8_t(std::lround(c * 255.0f)));
                for (float c : {encoded.x, encoded.y, encoded.z, 0.0f})
                    normals.push_back(uint8_t(std::lround(c * 255.0f)));
                for (float c : {specular.x, specular.y, specular.z, 0.0f})
                    speculars.push_back(uint8_t(std::lround(c * 255.0f)));
            }
        // Stored top row first, as a camera's G-buffer is.
        textures[0] = MakeTexture(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
        textures[1] = MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, colors.data());
        textures[2] = MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, normals.data());
        textures[3] = MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, speculars.data());
        // The colour the G-buffer's 8 bits hold.
        for (auto& row : albedo)
            for (V3& c : row)
                c = V3{std::round(c.x * 255) / 255, std::round(c.y * 255) / 255, std::round(c.z * 255) / 255};
        // The unit order is depth, colour, normal, specular. The tests bind no textures
        // themselves, so these bindings have to last until TearDown.
        for (int32_t unit = 0; unit < 4; ++unit)
        {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, textures[unit]);
        }
        glActiveTexture(GL_TEXTURE0);
        glGenBuffers(1, &vertices);
    }

    void TearDown() override
    {
        // The deletes below act on the current context, so it is made current first, and they must
        // come before the base class tears down.
        context->Enable();
        Shader::SetCurrent(nullptr);
        glUseProgram(0);
        glDeleteTextures(4, textures);
        glDeleteBuffers(1, &vertices);
        GLTest::TearDown();
    }

    // Decoded as the shaders decode it.
    V3 Normal() const
    {
        // Repeats the trip through 8 bits. The normal's x of about 0.282 encodes to 0.641, is
        // stored as 163 and decodes to 0.278, so the result is made unit length again. Using the
        // exact normal would add an error that the shaders cannot avoid.
        V3 encoded = normal * 0.5f + V3{0.5f, 0.5f, 0.5f};
        V3 stored{std::round(encoded.x * 255) / 255, std::round(encoded.y * 255) / 255, std::round(encoded.z * 255) / 255};
        return (stored * 2.0f - V3{1, 1, 1}).Unit();
    }

    // Loads the shader, enables it and gives back its program for the test's own uniforms.
    GLuint Enable(Shader* shader)
    {
        Shader::SetCurrent(shader);
        shader->Enable();
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        // A uniform that a program does not use has location -1, which OpenGL ignores without an
        // error. The tests rely on this to send one set of uniforms to different shaders.
        glUniform2f(glGetUniformLocation(GLuint(program), "buffersize"), Width, Height);
        glUniform1i(glGetUniformLocation(GLuint(program), "isbackbuffer"), 1);
        glUniform2f(glGetUniformLocation(GLuint(program), "camerarange"), NearPlane, Far);
        glUniform1f(glGetUniformLocation(GLuint(program), "camerazoom"), Zoom);
        return GLuint(program);
    }

    // Draws the vertices (x, y, z triples) at attribute 0 as triangles and reads the window back.
    std::vector<uint8_t> Draw(const std::vector<float>& positions)
    {
        // With culling off the winding of the triangles does not matter, and with blending off the
        // window holds the shader's own output, also for the additive pass.
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(float)), positions.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(positions.size() / 3));
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnable(GL_CULL_FACE);
        std::vector<uint8_t> pixels(size_t(Width * Height * 4));
        context->GetPixels(pixels.data(), Buffer::Color);
        return pixels;
    }

    // The full-output rectangle of the 2D quad: corner indices in x.
    std::vector<uint8_t> DrawRectangle(GLuint program)
    {
        // Four (x, y) corners in pixels. The vertices drawn below carry only an index into them, 0
        // 1 2 and 0 2 3, so the two triangles share the diagonal from (0, 0) to (8, 4).
        const float corners[8] = {0, 0, Width, 0, Width, Height, 0, Height};
        glUniform2fv(glGetUniformLocation(program, "position"), 4, corners);
        float projection[16];
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t column = 0; column < 4; ++column)
                projection[row * 4 + column] = driver->projectionmatrix.rows[row][column];
        glUniformMatrix4fv(glGetUniformLocation(program, "projectionmatrix"), 1, GL_FALSE, projection);
        return Draw({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0, 0});
    }

    static void ExpectPixel(const std::vector<uint8_t>& pixels, int32_t x, int32_t y, V3 expected, const char* what)
    {
        // Four bytes per pixel, top row first: pixel (5, 2) starts at byte (2 * 8 + 5) * 4 = 84.
        // Alpha is not compared.
        const uint8_t* p = &pixels[size_t((y * Width + x) * 4)];
        // The window cannot hold values outside 0 to 1, so a sum of light above 1 is expected as
        // 255. The tolerance of 2 steps takes up rounding, such as specular 0.5 being stored as
        // 128.
        V3 clamped{std::clamp(expected.x, 0.0f, 1.0f), std::clamp(expected.y, 0.0f, 1.0f), std::clamp(expected.z, 0.0f, 1.0f)};
        EXPECT_NEAR(p[0], clamped.x * 255.0f, 2.0f) << what << " at " << x << ", " << y;
        EXPECT_NEAR(p[1], clamped.y * 255.0f, 2.0f) << what << " at " << x << ", " << y;
        EXPECT_NEAR(p[2], clamped.z * 255.0f, 2.0f) << what << " at " << x << ", " << y;
    }
};

TEST_F(LightingShaderTest, FullOutputPassesFollowTheEquations)
{
    V3 color{0.9f, 0.8f, 0.7f};
    V3 highlight{0.4f, 0.4f, 0.2f};
    V3 direction = V3{-0.4f, 0.3f, 1.0f}.Unit();
    V3 ambient{0.2f, 0.3f, 0.1f};
    struct Case
    {
        const char* path;
        bool additive;
        bool directional;
    } cases[] = {{"Shaders/Lighting/ambientlight.shader", false, false},
                 {"Shaders/Lighting/directionallight.shader", false, true},
                 {"Shaders/Lighting/directionallight.shader", true, true}};
    for (const Case& test : cases)
    {
        Shader* shader = Shader::Load(test.path, Asset::Unmanaged, "#define SAMPLES 1\n");
        ASSERT_NE(shader, nullptr);
        GLuint program = Enable(shader);
        // An additive pass adds to light already drawn, so its ambient part and alpha are zero;
        // otherwise ambient would count once per light.
        V3 a = test.additive ? V3{0, 0, 0} : ambient;
        glUniform4f(glGetUniformLocation(program, "ambientlight"), a.x, a.y, a.z, test.additive ? 0.0f : 1.0f);
        glUniform4f(glGetUniformLocation(program, "lightcolor"), color.x, color.y, color.z, 1);
        glUniform4f(glGetUniformLocation(program, "lightspecular"), highlight.x, highlight.y, highlight.z, 1);
        glUniform3f(glGetUniformLocation(program, "lightdirection"), direction.x, direction.y, direction.z);
        std::vector<uint8_t> pixels = DrawRectangle(program);
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x)
            {
                V3 expected = albedo[y][x] * a;
                if (test.directional)
                    expected = expected + LightTerm(albedo[y][x], Normal(), specular, CameraPosition(x, y),
                                                    direction * -1.0f, color, highlight);
                if (x == 5 && y == 2)
                    expected = test.additive ? V3{0, 0, 0} : albedo[y][x];
                ExpectPixel(pixels, x, y, expected, test.path);
            }
        shader->Release();
    }
}

TEST_F(LightingShaderTest, VolumesFallOffToTheirRangeAndCone)
{
    V3 color{1.0f, 0.9f, 0.8f};
    V3 highlight{0.3f, 0.3f, 0.3f};
    // The light stands 2 units nearer the camera than the surface at pixel (2, 1), about 2.005
    // away from it. That pixel is inside the inner cone and the range, so at least one pixel is
    // fully lit.
    V3 light = CameraPosition(2, 1) + V3{0.1f, 0.1f, -2.0f};
    float range = 12.0f;
    V3 axis = V3{0.05f, 0.05f, 1.0f}.Unit();
    const float cosines[2] = {0.75f, 0.9f};
    // A projection that puts the volume's corners (-1, -1), (3, -1), (-1, 3) in clip space once the
    // point shader scales them by 2 x far: the volume covers the output.
    float s = 1.0f / (2.0f * range);
    // With s = 1/24 the scaling by 24 cancels out. The triangle's long edge runs through (1, 1),
    // so the whole clip square lies inside it.
    const float point[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Sent untransposed, the 0.5s become the w parts of the columns. Used as a placement, they
    // would give corner (-1, -1, 0) a w of -0.5 instead of 1.
    const float spotmatrix[16] = {1, 0, 0, 0.5f, 0, 1, 0, 0.5f, 0, 0, 1, 0.5f, 0, 0, 0, 0.5f};
    for (bool spot : {false, true})
    {
        const char* path = spot ? "Shaders/Lighting/spotlight.shader" : "Shaders/Lighting/pointlight.shader";
        Shader* shader = Shader::Load(path, Asset::Unmanaged, "#define SAMPLES 1\n#define KERNEL 2\n");
        ASSERT_NE(shader, nullptr);
        GLuint program = Enable(shader);
        glUniform3f(glGetUniformLocation(program, "lightglobalposition"), 0, 0, 0);
        glUniform3f(glGetUniformLocation(program, "lightposition"), light.x, light.y, light.z);
        glUniform2f(glGetUniformLocation(program, "lightrange"), 0.1f, range);
        glUniform4f(glGetUniformLocation(program, "lightcolor"), color.x, color.y, color.z, 1);
        glUniform4f(glGetUniformLocation(program, "lightspecular"), highlight.x, highlight.y, highlight.z, 1);
        glUniform3f(glGetUniformLocation(program, "lightdirection"), axis.x, axis.y, axis.z);
        glUniform2f(glGetUniformLocation(program, "lightconeanglescos"), cosines[0], cosines[1]);
        glUniformMatrix4fv(glGetUniformLocation(program, "projectioncameramatrix"), 1, GL_FALSE, spot ? identity : point);
        // The spot cone's entity matrix carries a colour in its fourth column, which is no placement.
        glUniformMatrix4fv(glGetUniformLocation(program, "entitymatrix"), 1, GL_FALSE, spotmatrix);
        // Without the clear, pixels that a volume leaves unwritten would still show the previous
        // shader's result instead of the black expected for them.
        context->SetColor(0, 0, 0, 1);
        context->Clear(Buffer::Color);
        std::vector<uint8_t> pixels = Draw({-1, -1, 0, 3, -1, 0, -1, 3, 0});
        // Pixels in full light, in the fading edge and outside the cone or range.
        int32_t full = 0;
        int32_t partial = 0;
        int32_t dark = 0;
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x)
            {
                V3 p = CameraPosition(x, y);
                V3 tolight = light - p;
                V3 l = tolight.Unit();
                // Falls linearly to zero at the range: at a distance of 3 it is 1 - 3 / 12 = 0.75.
                float attenuation = std::max(1.0f - tolight.Length() / range, 0.0f);
                float cone = 1.0f;
                // The axis points away from the light and l towards it, hence the sign change. The
                // light fades between the two cosines: 0.84 gives (0.84 - 0.75) / 0.15 = 0.6.
                if (spot)
                    cone = std::clamp((l.Dot(axis) * -1.0f - cosines[0]) / (cosines[1] - cosines[0]), 0.0f, 1.0f);
                attenuation *= cone;
                (attenuation == 0.0f ? dark : cone < 1.0f ? partial : full) += 1;
                V3 expected =
                    LightTerm(albedo[y][x], Normal(), specular, p, l, color, highlight) * attenuation;
                if (x == 5 && y == 2)
                    expected = V3{0, 0, 0};
                ExpectPixel(pixels, x, y, expected, path);
            }
        EXPECT_GT(full, 0) << path;
        // The point light has no cone, and its farthest pixel, (7, 3), is about 7.5 away, within
        // the range of 12. So only the spot light can have fading or dark pixels.
        if (spot)
        {
            EXPECT_GT(partial, 0);
            EXPECT_GT(dark, 0);
        }
        shader->Release();
    }
}

} // namespace Tandrevel
