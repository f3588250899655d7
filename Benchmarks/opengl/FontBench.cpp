// Font loading and text drawing against the plain FreeType and GL calls that do the same work.
#include "GLStage.h"
#include "assets/Character.h"
#include "assets/Font.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Texture.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The 96 characters a font rasterises.
const std::string FontCharacters =
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-=!@#$%^&*()_+[]\\{}|;':\",./<>?\t`~";

// Loads the system font at size 10 and drops it again, file read included.
void FontLoad(benchmark::State& state)
{
    GetGLStage();
    for (auto _ : state)
    {
        Font* font = Font::Load(Context::systemfontpath, 10, Font::Smooth, Font::English, Asset::Unmanaged);
        if (!font)
        {
            state.SkipWithError("no system font");
            break;
        }
        font->Release();
    }
}
BENCHMARK(FontLoad)->Unit(benchmark::kMillisecond);

// The same file read, the same glyphs rasterised and packed in rows into a 128 x 128 RGBA atlas,
// and one upload.
void PlainFreeTypeFont(benchmark::State& state)
{
    GetGLStage();
    constexpr int32_t Side = 128;
    for (auto _ : state)
    {
        std::ifstream file(Context::systemfontpath, std::ios::binary | std::ios::ate);
        std::vector<FT_Byte> bytes(size_t(file.tellg()));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        FT_Library library;
        FT_Face face;
        if (FT_Init_FreeType(&library) != 0)
        {
            state.SkipWithError("FreeType did not start");
            break;
        }
        if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face) != 0 ||
            FT_Set_Char_Size(face, 0, 10 * 64, 0, 96) != 0)
        {
            FT_Done_FreeType(library);
            state.SkipWithError("no system font");
            break;
        }
        std::vector<uint8_t> atlas(size_t(Side) * Side * 4, 0);
        int32_t x = 0, y = 0, bottom = 0;
        for (char code : FontCharacters)
        {
            FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
            if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
                continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            int32_t w = int32_t(bitmap.width), h = int32_t(bitmap.rows);
            if (x + w > Side)
            {
                x = 0;
                y = bottom + 1;
            }
            for (int32_t row = 0; row < h && y + row < Side; ++row)
                for (int32_t column = 0; column < w; ++column)
                {
                    uint8_t* texel = atlas.data() + 4 * (size_t(y + row) * Side + size_t(x + column));
                    texel[0] = texel[1] = texel[2] = 255;
                    texel[3] = bitmap.buffer[row * bitmap.pitch + column];
                }
            bottom = std::max(bottom, y + h);
            x += w + 1;
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Side, Side, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glDeleteTextures(1, &name);
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        benchmark::DoNotOptimize(atlas.data());
    }
}
BENCHMARK(PlainFreeTypeFont)->Unit(benchmark::kMillisecond);

// A 64 x 64 target and the system font, for the text benchmarks.
struct TextStage
{
    Buffer* target = nullptr;
    Font* font = nullptr;
    std::string text;

    TextStage()
    {
        GLStage& stage = GetGLStage();
        target = Buffer::Create(64, 64, 1, 0, 0);
        Buffer::SetCurrent(target);
        stage.context->SetBlendMode(Blend::Alpha);
        font = Font::Load(Context::systemfontpath, 10, Font::Smooth, Font::English, Asset::Unmanaged);
        for (int32_t i = 0; i < 100; ++i)
            text += char('a' + i % 26);
        // The text program of its own, not whichever an earlier benchmark left current.
        Shader*& shader = stage.driver->builtinshaders[GraphicsDriver::DrawTextShader];
        if (!shader)
            shader = Shader::Load("Shaders/Drawing/drawtext.shader");
        if (font && shader)
            font->DrawText(text, 0, 20);
        glFinish();
        Buffer::SetCurrent(nullptr);
    }
};

TextStage& GetTextStage()
{
    static TextStage stage;
    return stage;
}

// The text target current while a text benchmark runs, for a frame's 2D drawing; the window's
// again for the benchmarks after it, which draw where they expect.
struct TextTarget
{
    explicit TextTarget(TextStage& stage)
    {
        Buffer::SetCurrent(stage.target);
        Start2D();
    }
    ~TextTarget() { Buffer::SetCurrent(nullptr); }
};

// The glyph quads of the stage's text as the plain side draws them: two triangles a glyph, each
// vertex x, y, u, v, placed as the font places them.
void PlainTextVertices(const TextStage& stage, const Character* const* glyphs, std::vector<float>& vertices)
{
    vertices.clear();
    const int32_t height = stage.font->GetHeight();
    float pen = 0.0f;
    for (char code : stage.text)
    {
        const Character* glyph = code >= 0 ? glyphs[int32_t(code)] : nullptr;
        if (!glyph)
            continue;
        const float x = float(glyph->bearingx) + pen, y = float(height - glyph->bearingy);
        const float w = float(glyph->width), h = float(glyph->height);
        const Vec4& r = glyph->rectangle;
        const float corners[4][4] = {
            {x, y, r.x, r.y}, {x + w, y, r.z, r.y}, {x + w, y + h, r.z, r.w}, {x, y + h, r.x, r.w}};
        for (int32_t corner : {0, 1, 2, 0, 2, 3})
            vertices.insert(vertices.end(), corners[corner], corners[corner] + 4);
        pen += float(glyph->advance);
    }
}

// The same program, atlas and blending drawing every quad of the text from one buffer in one draw,
// the buffer filled anew each time as the engine fills its own.
class PlainText
{
public:
    explicit PlainText(TextStage& stage) : stage(stage)
    {
        auto* driver = static_cast<OpenGL2GraphicsDriver*>(GetGLStage().driver);
        program =
            static_cast<OpenGL2Shader*>(driver->builtinshaders[GraphicsDriver::DrawTextShader])->program;
        atlas = static_cast<OpenGL2Texture*>(stage.font->GetTexture())->name;
        drawmatrix = glGetUniformLocation(program, "drawmatrix");
        projection = glGetUniformLocation(program, "projectionmatrix");
        offset = glGetUniformLocation(program, "offset");
        drawcolor = glGetUniformLocation(program, "drawcolor");
        position = GLuint(glGetAttribLocation(program, "vertex_position"));
        texcoords = GLuint(glGetAttribLocation(program, "vertex_texcoords0"));
        // The engine draws through the vertex array bound with its context: it is bound again after.
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &enginearray);
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &buffer);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(position);
        glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glEnableVertexAttribArray(texcoords);
        glVertexAttribPointer(texcoords, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
        glBindVertexArray(GLuint(enginearray));
        for (const auto& [code, glyph] : stage.font->glyphs)
            if (code >= 0 && code < 128)
                glyphs[code] = glyph;
        Mat4 moved = driver->drawmatrix;
        moved.rows[3].y += 20;
        moveddraw = Floats(moved);
        projectionmatrix = Floats(driver->projectionmatrix);
    }
    ~PlainText()
    {
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &vao);
    }
    PlainText(const PlainText&) = delete;
    PlainText& operator=(const PlainText&) = delete;

    void Draw()
    {
        PlainTextVertices(stage, glyphs, vertices);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, atlas);
        glUniformMatrix4fv(drawmatrix, 1, GL_FALSE, moveddraw.data());
        glUniformMatrix4fv(projection, 1, GL_FALSE, projectionmatrix.data());
        glUniform2f(offset, 0, 0);
        glUniform4f(drawcolor, 1, 1, 1, 1);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STREAM_DRAW);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 4));
        glDisable(GL_BLEND);
        glBindVertexArray(GLuint(enginearray));
        glUseProgram(0);
    }

private:
    // A matrix as the 16 floats GL takes, row by row.
    static std::array<float, 16> Floats(const Mat4& matrix)
    {
        std::array<float, 16> m;
        for (int32_t row = 0; row < 4; ++row)
        {
            m[size_t(row) * 4 + 0] = matrix[row].x;
            m[size_t(row) * 4 + 1] = matrix[row].y;
            m[size_t(row) * 4 + 2] = matrix[row].z;
            m[size_t(row) * 4 + 3] = matrix[row].w;
        }
        return m;
    }

    TextStage& stage;
    GLuint program = 0, atlas = 0, vao = 0, buffer = 0, position = 0, texcoords = 0;
    GLint drawmatrix = -1, projection = -1, offset = -1, drawcolor = -1, enginearray = 0;
    const Character* glyphs[128] = {};
    std::array<float, 16> moveddraw{}, projectionmatrix{};
    std::vector<float> vertices;
};

// The stage's target after a draw on a cleared target, for checking that both sides draw the
// same text.
std::vector<uint8_t> DrawnText(TextStage& stage, const std::function<void()>& draw)
{
    Buffer::SetCurrent(stage.target);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    draw();
    glFinish();
    std::vector<uint8_t> pixels(size_t(stage.target->GetWidth()) * size_t(stage.target->GetHeight()) * 4);
    glReadPixels(0, 0, stage.target->GetWidth(), stage.target->GetHeight(), GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    return pixels;
}

// Whether both sides draw the text, and the same pixels of it.
bool SameText(TextStage& stage, PlainText& plain)
{
    const std::vector<uint8_t> engine = DrawnText(stage, [&] { stage.font->DrawText(stage.text, 0, 20); });
    const std::vector<uint8_t> own = DrawnText(stage, [&] { plain.Draw(); });
    return engine == own &&
           std::any_of(engine.begin(), engine.end(), [](uint8_t value) { return value != 0; });
}

void FontDrawText(benchmark::State& state)
{
    TextStage& stage = GetTextStage();
    const TextTarget target(stage);
    if (!stage.font || !GetGLStage().driver->builtinshaders[GraphicsDriver::DrawTextShader])
    {
        state.SkipWithError("no system font or text shader");
        return;
    }
    PlainText plain(stage);
    if (!SameText(stage, plain))
    {
        state.SkipWithError("the engine and the plain calls drew different text");
        return;
    }
    for (auto _ : state)
    {
        stage.font->DrawText(stage.text, 0, 20);
        glFinish();
    }
}
BENCHMARK(FontDrawText);

void PlainGLText(benchmark::State& state)
{
    TextStage& stage = GetTextStage();
    const TextTarget target(stage);
    if (!stage.font || !GetGLStage().driver->builtinshaders[GraphicsDriver::DrawTextShader])
    {
        state.SkipWithError("no system font or text shader");
        return;
    }
    PlainText plain(stage);
    if (!SameText(stage, plain))
    {
        state.SkipWithError("the engine and the plain calls drew different text");
        return;
    }
    for (auto _ : state)
    {
        plain.Draw();
        glFinish();
    }
}
BENCHMARK(PlainGLText);

} // namespace
