/*
 * Starts OpenGL, makes the engine's GL objects and window contexts, and draws 2D shapes, images
 * and text. Start-up goes through a temporary plain context to a hidden background context; it is
 * set before window contexts are made, so they share its objects. Every 2D operation picks a
 * shader through Begin2D, sets uniforms, draws a small prebuilt surface or the collected glyph
 * vertices, and takes the shader off again only if it put it on. Blending, the scissor box and the
 * draw matrix are driver state shared by these operations. Shutdown runs in reverse: GL objects
 * first, the background context last.
 */
#include "opengl/OpenGL2GraphicsDriver.h"

#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "core/String.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Buffer.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2Context.h"
#include "opengl/OpenGL2IndiceArray.h"
#include "opengl/OpenGL2Material.h"
#include "opengl/OpenGL2OcclusionQuery.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Surface.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL2Uniform.h"
#include "opengl/OpenGL2VertexArray.h"
#include "platform/System.h"
#include "platform/Window.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Tandrevel
{

namespace
{

const char* const DefaultShaderPath = "Shaders/Model/default.shader";
const char* const PrimitiveShaderPath = "./Shaders/Drawing/drawprimitive.shader";
const char* const ImageShaderPath = "./Shaders/Drawing/drawimage.shader";
const char* const CubemapImageShaderPath = "./Shaders/Drawing/drawimagecubemap.shader";
const char* const VolumeImageShaderPath = "./Shaders/Drawing/drawimagevolume.shader";
const char* const TextShaderPath = "./Shaders/Drawing/drawtext.shader";
const char* const LCDTextShaderPath = "./Shaders/Drawing/drawlcdtext.shader";

// Where shapes sit against the pixel grid. Rectangle, image and glyph edges fall on pixel
// boundaries, so no edge lies on a sample centre whatever the rasterizer's tie rules; line ends
// lie 1/64 pixel past the pixel centre for the same reason; points sit on the pixel centre.
constexpr float LineOffset = 0.5f + 1.0f / 64.0f;
const Vec2 RectangleOffset(0.0f, 0.0f);
// Corner order is top left, top right, bottom right, bottom left, the same as the corner arrays of
// DrawQuad, DrawRects and TileImage. The shader gets positions and texture coordinates as parallel
// arrays, so a change of order must be made in all of them and in the quad's triangles.
constexpr float UnitTexCoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};

// The probe reports 1 when no multisampled context could be made; 1 is not in this list, so
// GetContextSamples turns it into 0.
bool ValidSampleCount(int32_t samples)
{
    return samples == 2 || samples == 4 || samples == 8 || samples == 16 || samples == 32;
}

// glGetString gives null when it fails, for example with no context current; the empty string
// keeps a null pointer out of std::string.
std::string GetString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A hidden window of start-up's size, released unless kept.
struct HiddenWindow
{
    Window* window = Window::Create("", 0, 0, 240, 160, Window::Hidden);
    ~HiddenWindow()
    {
        if (window)
            window->Release();
    }
    // Hands the window to the caller and leaves null behind, so the destructor then has nothing to
    // release.
    Window* Keep() { return std::exchange(window, nullptr); }
};

} // namespace

OpenGL2GraphicsDriver::OpenGL2GraphicsDriver()
{
    featurelevel = 210;
}

// The order matters: shaders, surfaces and the text buffer hold GL names that can only be deleted
// while a context of the share group is current, so the background context goes last. Pointers are
// nulled after each release so nothing later in the teardown can reach a released object.
OpenGL2GraphicsDriver::~OpenGL2GraphicsDriver() noexcept(false)
{
    // Shaders go while a context of theirs exists.
    if (backgroundcontext)
        MakeBackgroundContextCurrent();
    ReleaseResources();
    ReleaseDefaultFont();
    if (defaultshader)
        defaultshader->Release();
    defaultshader = nullptr;
    if (shadowshader)
        shadowshader->Release();
    shadowshader = nullptr;
    for (Surface** surface : {&quadsurface, &linesurface, &pointsurface})
    {
        if (*surface)
            (*surface)->Release();
        *surface = nullptr;
    }
    if (textbuffer != 0)
        glDeleteBuffers(1, &textbuffer);
    textbuffer = 0;
    // Retired programs are deleted with the background context GL-current, whichever context was
    // current before; RunGLCurrent then puts that one back.
    if (backgroundcontext)
        static_cast<OpenGL2Context*>(backgroundcontext)->RunGLCurrent(
            [this]
            {
                for (uint32_t program : retiredprograms)
                    glDeleteProgram(program);
            });
    retiredprograms.clear();
    if (backgroundcontext)
        backgroundcontext->Release(); // clears the pointer
}

// The surfaces carry no real geometry: each vertex's x is only an index into the "position"
// uniform array, so one quad serves every rectangle size. The quad is split into triangles 0, 1, 2
// and 0, 2, 3, the same split DrawTextQuad uses. CreateSurface is virtual, so a derived driver
// gets surfaces of its own kind.
void OpenGL2GraphicsDriver::MakeDrawingSurfaces()
{
    quadsurface = CreateSurface();
    for (int32_t corner = 0; corner < 4; ++corner)
        quadsurface->AddVertex(Vec3(float(corner), 0, 0));
    quadsurface->AddTriangle(0, 1, 2);
    quadsurface->AddTriangle(0, 2, 3);
    linesurface = CreateSurface();
    linesurface->AddVertex(Vec3(0, 0, 0));
    linesurface->AddVertex(Vec3(1, 0, 0));
    linesurface->AddIndice(0);
    linesurface->AddIndice(1);
    linesurface->primitivetype = Surface::Lines;
    pointsurface = CreateSurface();
    pointsurface->AddVertex(Vec3(0, 0, 0));
    pointsurface->primitivetype = Surface::Points;
}

// A shader that is already current wins, which lets a caller draw 2D shapes with its own shader
// and lets nested calls, such as Plot inside DrawLine, reuse the outer one. Built-in shaders are
// loaded on first use and kept by id; a load that gave null is tried again at the next call.
Shader* OpenGL2GraphicsDriver::Begin2D(int32_t id, const char* path, bool& own)
{
    own = false;
    if (Shader* shader = Shader::GetCurrent())
        return shader;
    if (!builtinshaders[id])
        builtinshaders[id] = Shader::Load(path);
    if (!builtinshaders[id])
        return nullptr;
    SetShader(builtinshaders[id]);
    own = true;
    return builtinshaders[id];
}

// Solid leaves GL untouched, which relies on EndBlend having switched blending off after the
// operation before.
void OpenGL2GraphicsDriver::BeginBlend()
{
    if (blendmode == Blend::Solid)
        return;
    glEnable(GL_BLEND);
    switch (blendmode)
    {
    case Blend::Alpha:
        // Source alpha 0.25 gives a quarter of the new colour and three quarters of the old.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case Blend::Shade:
        // Multiplies the buffer by the source colour: 0.8 in the buffer under a source of 0.5
        // becomes 0.4.
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        break;
    case Blend::Light:
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case Blend::Mod2X:
        // Source times destination is added twice, so the result is 2 x source x destination: a
        // source of 0.5 leaves the buffer unchanged, and brighter sources lighten it.
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        break;
    default:
        break;
    }
}

// Disables blending whatever the mode was, so after a nested operation such as Plot has ended, the
// outer one has no blending left for further drawing.
void OpenGL2GraphicsDriver::EndBlend()
{
    glDisable(GL_BLEND);
}

void OpenGL2GraphicsDriver::SetShape(Shader* shader, const Mat4& matrix, float x, float y, const Vec2& offset,
                                     const float* corners, const float* texcoords, int32_t count)
{
    // The position is added straight to the translation row, so the matrix's own scale and
    // rotation do not touch it: with a scale of 2 and a translation of 10, x = 5 gives 15, not 20.
    // The corners are separate uniforms, relative to that point. The copy keeps the driver's draw
    // matrix unchanged.
    Mat4 moved = matrix;
    moved.rows[3].x += x;
    moved.rows[3].y += y;
    shader->SetMat4("drawmatrix", moved);
    shader->SetVec2("offset", offset);
    shader->SetVec2("position", corners, count);
    if (texcoords)
        shader->SetVec2("texcoords", texcoords, count);
}

void OpenGL2GraphicsDriver::DrawSurface(Surface* surface)
{
    if (!surface)
    {
        System::Print("NULL Draw surface");
        return;
    }
    surface->Enable(0, 0);
    surface->Draw(0);
    surface->Disable();
}

void OpenGL2GraphicsDriver::DrawQuad(Shader* shader, float x, float y, float width, float height)
{
    const float corners[8] = {0, 0, width, 0, width, height, 0, height};
    SetShape(shader, drawmatrix, x, y, RectangleOffset, corners, UnitTexCoords, 4);
    BeginBlend();
    DrawSurface(quadsurface);
    EndBlend();
    OpenGL::CheckError();
}

void OpenGL2GraphicsDriver::DrawRect(float x, float y, float width, float height, int32_t style)
{
    if (width == 0 || height == 0)
        return;
    // A negative size is turned into the same area from its other edge: x = 10 with width -4
    // becomes x = 6 with width 4. The zero test above guarantees that the recursion ends after at
    // most one turn per axis.
    if (width < 0)
        return DrawRect(x + width, y, -width, height, style);
    if (height < 0)
        return DrawRect(x, y + height, width, -height, style);
    // Thin rectangles are lines with their end point, so a w by h rectangle lights w x h pixels.
    if (width == 1 && height == 1)
        return Plot(x, y);
    // The last pixel is at start + size - 1: a height of 5 at y = 10 runs from 10 to 14, and the
    // end point has to be asked for because a line leaves it out otherwise.
    if (width == 1)
        return DrawLine(x, y, x, y + height - 1, true);
    if (height == 1)
        return DrawLine(x, y, x + width - 1, y, true);
    // The outline is four lines laid head to tail without end points. Each corner is drawn by the
    // line that starts there and not by the one that ends there, so a blended outline does not
    // darken or brighten twice at its corners. A 4 by 3 rectangle at the origin has right = 3 and
    // bottom = 2.
    if (style == 1)
    {
        float right = x + width - 1, bottom = y + height - 1;
        DrawLine(x, y, right, y);
        DrawLine(right, y, right, bottom);
        DrawLine(right, bottom, x, bottom);
        DrawLine(x, bottom, x, y);
        return;
    }
    bool own = false;
    Shader* shader = Begin2D(DrawPrimitiveShader, PrimitiveShaderPath, own);
    if (!shader)
        return;
    DrawQuad(shader, x, y, width, height);
    if (own)
        SetShader(nullptr);
}

// Draws many filled rectangles with one shader, blend and surface set-up; only the matrix, the
// corners and the colour change between draws. Sizes go to the shader as given: the mirroring of
// negative sizes and the one-pixel cases of DrawRect do not apply here.
void OpenGL2GraphicsDriver::DrawRects(const float* rectangles, const float* colors, int32_t count)
{
    bool own = false;
    Shader* shader = Begin2D(DrawPrimitiveShader, PrimitiveShaderPath, own);
    if (!shader)
        return;
    shader->SetVec2("offset", RectangleOffset);
    shader->SetVec2("texcoords", UnitTexCoords, 4);
    BeginBlend();
    if (!quadsurface)
        System::Print("NULL Draw surface");
    else
    {
        quadsurface->Enable(0, 0);
        for (int32_t i = 0; i < count; ++i)
        {
            // Four floats per rectangle, x, y, width and height, so rectangle 2 starts at float 8.
            // Widening to size_t before multiplying keeps the offset out of 32-bit arithmetic.
            const float* r = rectangles + size_t(i) * 4;
            const float corners[8] = {0, 0, r[2], 0, r[2], r[3], 0, r[3]};
            Mat4 moved = drawmatrix;
            moved.rows[3].x += r[0];
            moved.rows[3].y += r[1];
            shader->SetMat4("drawmatrix", moved);
            shader->SetVec2("position", corners, 4);
            // Colours are four floats per rectangle as well; with a null array each rectangle uses
            // the "drawcolor" the shader already holds.
            if (colors)
                shader->SetVec4("drawcolor", colors + size_t(i) * 4, 1);
            quadsurface->Draw(0);
        }
        quadsurface->Disable();
    }
    EndBlend();
    if (own)
        SetShader(nullptr);
    OpenGL::CheckError();
}

void OpenGL2GraphicsDriver::DrawLine(float x1, float y1, float x2, float y2, bool drawendpoint)
{
    // A line without length has no direction to rasterize along, so it is drawn as a single point.
    if (x1 == x2 && y1 == y2)
        return Plot(x1, y1);
    bool own = false;
    Shader* shader = Begin2D(DrawPrimitiveShader, PrimitiveShaderPath, own);
    if (!shader)
        return;
    Debug::Assert(Shader::GetCurrent() != nullptr, "Assert failed.");
    const float corners[4] = {0, 0, x2 - x1, y2 - y1};
    SetShape(shader, drawmatrix, x1, y1, Vec2(LineOffset, LineOffset), corners, nullptr, 2);
    BeginBlend();
    DrawSurface(linesurface);
    // Plot finds the line's shader still current and reuses it, so this must come before the
    // shader is taken off. Plot also overwrites the shape uniforms and ends blending, so nothing
    // more of the line may be drawn after it.
    if (drawendpoint)
        Plot(x2, y2);
    if (own)
        SetShader(nullptr);
    EndBlend();
    OpenGL::CheckError();
}

void OpenGL2GraphicsDriver::Plot(float x, float y)
{
    bool own = false;
    Shader* shader = Begin2D(DrawPrimitiveShader, PrimitiveShaderPath, own);
    if (!shader)
        return;
    const float corner[2] = {0, 0};
    // The half pixel goes into the position here and the offset uniform is zero, so pixel (3, 7)
    // is drawn at (3.5, 7.5).
    SetShape(shader, drawmatrix, x + 0.5f, y + 0.5f, Vec2(0, 0), corner, nullptr, 1);
    BeginBlend();
    DrawSurface(pointsurface);
    EndBlend();
    if (own)
        SetShader(nullptr);
    OpenGL::CheckError();
}

void OpenGL2GraphicsDriver::DrawImage(Texture* texture, float x, float y, float width, float height)
{
    Debug::Assert(texture != nullptr, "Assert failed.");
    // Sizes are cut to whole pixels towards zero before the zero tests below, so 0.5 counts as 0
    // and takes the texture's own size, while 10.9 becomes 10 and -10.9 becomes -10.
    width = std::trunc(width);
    height = std::trunc(height);
    bool own = false;
    Shader* shader = Shader::GetCurrent();
    if (!shader)
    {
        // The built-in image shaders sample plain 2D, cube and volume textures only.
        if (texture->GetTarget() == Texture::Texture2D && !OpenGL2Texture::IsMultisampled(texture))
            shader = Begin2D(DrawImageShader, ImageShaderPath, own);
        else if (texture->GetTarget() == Texture::Cubemap)
            shader = Begin2D(DrawImageCubemapShader, CubemapImageShaderPath, own);
        else if (texture->GetTarget() == Texture::Texture3D)
            shader = Begin2D(DrawImageVolumeShader, VolumeImageShaderPath, own);
        if (!shader)
            return;
    }
    if (width == 0)
        width = float(texture->GetWidth(0));
    if (height == 0)
        height = float(texture->GetHeight(0));
    texture->Bind(0);
    // Always the textured quad: a thin image keeps its texels.
    if (width < 0)
        x += width, width = -width;
    if (height < 0)
        y += height, height = -height;
    DrawQuad(shader, x, y, width, height);
    if (own)
        SetShader(nullptr);
}

void OpenGL2GraphicsDriver::TileImage(Texture* texture)
{
    if (!texture)
        return;
    bool own = false;
    Shader* shader = Begin2D(DrawImageShader, ImageShaderPath, own);
    if (!shader)
        return;
    Buffer* target = Buffer::GetCurrent();
    float width = target ? float(target->GetWidth()) : 0.0f;
    float height = target ? float(target->GetHeight()) : 0.0f;
    // The texture keeps its own pixel size and the coordinates run past 1 to repeat it: a 64-texel
    // texture over an 800-pixel buffer gets u from 0 to 12.5.
    float u = width / float(texture->GetWidth(0)), v = height / float(texture->GetHeight(0));
    texture->Bind(0);
    const float corners[8] = {0, 0, width, 0, width, height, 0, height};
    const float texcoords[8] = {0, 0, u, 0, u, v, 0, v};
    // A default matrix stands in for the driver's draw matrix, so the tiling covers the buffer
    // from its corner whatever 2D transform is set. Blending is not switched on here.
    SetShape(shader, Mat4(), 0, 0, Vec2(0, 0), corners, texcoords, 4);
    DrawSurface(quadsurface);
    if (own)
        SetShader(nullptr);
    OpenGL::CheckError();
}

// Opens a text: glyph quads are then added by DrawTextQuad and drawn by EndText. The draw matrix
// is copied now, so later changes to it do not move this text, and vertices left from a text that
// could not be drawn are dropped. Styles other than 0 and 1 have no built-in shader and need a
// current one.
void OpenGL2GraphicsDriver::BeginText(float x, float y, int32_t style)
{
    textshaderactive = false;
    textvertices.clear();
    textmatrix = drawmatrix;
    textmatrix.rows[3].x += x;
    textmatrix.rows[3].y += y;
    if (!Shader::GetCurrent() && (style == 0 || style == 1))
    {
        bool own = false;
        if (style == 0)
            Begin2D(DrawTextShader, TextShaderPath, own);
        else
            Begin2D(DrawLCDTextShader, LCDTextShaderPath, own);
        // Remembers whether the shader was put on here, so that EndText takes off the driver's own
        // shader and leaves a caller's alone.
        textshaderactive = own;
    }
    if (Shader* shader = Shader::GetCurrent())
    {
        shader->SetMat4("drawmatrix", textmatrix);
        shader->SetVec2("offset", RectangleOffset);
    }
    BeginBlend();
}

void OpenGL2GraphicsDriver::DrawTextQuad(float x, float y, float width, float height, const Vec4& r)
{
    const float corners[4][2] = {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}};
    // Culling needs a box with a positive width and height; without one every quad is kept.
    if (scissorbox[2] > 0 && scissorbox[3] > 0)
    {
        // The quad's box where the text matrix puts it, in the buffer's pixels.
        float low[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
        float high[2] = {-low[0], -low[1]};
        // All four corners are placed, not just two, because a rotated matrix can put any of them
        // outermost. The resulting box may be larger than the glyph, so a hidden quad can be kept,
        // but a visible one is not lost.
        for (const auto& corner : corners)
            for (int32_t axis = 0; axis < 2; ++axis)
            {
                const float placed = textmatrix.rows[0][axis] * corner[0] +
                                     textmatrix.rows[1][axis] * corner[1] + textmatrix.rows[3][axis] +
                                     RectangleOffset[axis];
                low[axis] = std::min(low[axis], placed);
                high[axis] = std::max(high[axis], placed);
            }
        for (int32_t axis = 0; axis < 2; ++axis)
            if (!(high[axis] > float(scissorbox[axis]) &&
                  low[axis] < float(scissorbox[axis]) + float(scissorbox[axis + 2])))
                return;
    }
    // The rectangle holds two opposite corners in texture space: x and y belong to the quad's
    // first corner, z and w to the diagonal one.
    const float texcoords[4][2] = {{r.x, r.y}, {r.z, r.y}, {r.z, r.w}, {r.x, r.w}};
    // Six vertices of four floats each, 24 floats per glyph.
    for (int32_t corner : {0, 1, 2, 0, 2, 3})
        textvertices.insert(textvertices.end(), {corners[corner][0], corners[corner][1], texcoords[corner][0],
                                                 texcoords[corner][1]});
}

void OpenGL2GraphicsDriver::DrawTextVertices()
{
    // These attribute locations must match the inputs of whichever shader draws the text. Each
    // vertex is 16 bytes, with the position at byte 0 and the texture coordinates at byte 8.
    constexpr GLuint Position = 0, TexCoords = 2;
    constexpr GLsizei Stride = 4 * sizeof(float);
    if (textvertices.empty() || !Shader::GetCurrent())
        return;
    if (textbuffer == 0)
        glGenBuffers(1, &textbuffer);
    glBindBuffer(GL_ARRAY_BUFFER, textbuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(textvertices.size() * sizeof(float)), textvertices.data(),
                 GL_STREAM_DRAW);
    glEnableVertexAttribArray(Position);
    glVertexAttribPointer(Position, 2, GL_FLOAT, GL_FALSE, Stride, nullptr);
    glEnableVertexAttribArray(TexCoords);
    glVertexAttribPointer(TexCoords, 2, GL_FLOAT, GL_FALSE, Stride,
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    // Four floats make a vertex: ten glyphs are 240 floats and 60 vertices.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(textvertices.size() / 4));
    glDisableVertexAttribArray(TexCoords);
    glDisableVertexAttribArray(Position);
    textvertices.clear();
}

// Blending has been on since BeginText and ends only after the collected quads are drawn, since
// they reach GL here and not in DrawTextQuad.
void OpenGL2GraphicsDriver::EndText()
{
    DrawTextVertices();
    if (textshaderactive)
        SetShader(nullptr);
    textshaderactive = false;
    OpenGL::CheckError();
    EndBlend();
}

std::string OpenGL2GraphicsDriver::GetClassName()
{
    return "GraphicsDriver";
}

bool OpenGL2GraphicsDriver::BeginStartup(const std::string& drivername, int32_t version, int32_t glslversion)
{
    current = this;
    System::Print("Initializing " + drivername + " graphics driver...");
    if (!InitializeOpenGL())
        failed = true;
    name = drivername;
    // The failure test comes first because GetVersion raises an error when there is no context to
    // ask.
    if (!failed && (GetVersion() < version || GetShadingLanguageVersion() < glslversion))
    {
        System::Print("Error: " + drivername + " graphics driver is not supported.");
        backgroundcontext->Release(); // leaves no context current and clears the pointer
        failed = true;
    }
    return !failed;
}

// The limits are read while the background context from start-up is current. The probe then
// switches native contexts, so the background context is enabled again before the surfaces are
// made.
void OpenGL2GraphicsDriver::FinishStartup()
{
    maxtexturesize = OpenGL::GetInteger(GL_MAX_TEXTURE_SIZE);
    maxcubemaptexturesize = OpenGL::GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    max3dtexturesize = OpenGL::GetInteger(GL_MAX_3D_TEXTURE_SIZE);
    maxmultisamplemode = ProbeMultisampleMode();
    EnableBackgroundContext();
    OpenGL::CheckError();
    MakeDrawingSurfaces();
}

bool OpenGL2GraphicsDriver::Initialize()
{
    if (BeginStartup("OpenGL2", 210, 120))
    {
        OpenGL::CheckError();
        MakeStartupMaterials();
        OpenGL::CheckError();
        // GL_NUM_EXTENSIONS is no 2.1 query: the table comes from the one string.
        for (const std::string& extension : String::Split(GetString(GL_EXTENSIONS), " "))
            if (!extension.empty())
                extensions[extension] = extension;
        occlusionqueriesavailable = HasExtension("GL_ARB_occlusion_query");
        FinishStartup();
    }
    OpenGL::CheckError();
    return !failed;
}

Uniform* OpenGL2GraphicsDriver::CreateUniform()
{
    return new OpenGL2Uniform;
}

Texture* OpenGL2GraphicsDriver::CreateTexture()
{
    Texture* texture = new OpenGL2Texture;
    texture->driver = this;
    ++texturecount;
    return texture;
}

Material* OpenGL2GraphicsDriver::CreateMaterial()
{
    Material* material = new OpenGL2Material;
    material->driver = this;
    return material;
}

Surface* OpenGL2GraphicsDriver::CreateSurface()
{
    Surface* surface = new OpenGL2Surface;
    surface->driver = this;
    return surface;
}

Buffer* OpenGL2GraphicsDriver::InitializeBuffer(OpenGL2Buffer* buffer, int32_t width, int32_t height,
                                                int32_t colorcount, int32_t depth, int32_t multisample)
{
    buffer->driver = this;
    bool made = false;
    try
    {
        // The driver is already set at this point, so the set-up can reach it. Both ways of
        // failing release the buffer here, and the caller never has one to clean up; an exception
        // goes on unchanged after that.
        made = buffer->Initialize(width, height, colorcount, depth, multisample);
    }
    catch (...)
    {
        buffer->Release();
        throw;
    }
    if (!made)
    {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

Buffer* OpenGL2GraphicsDriver::CreateBuffer(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                                            int32_t multisample)
{
    return InitializeBuffer(new OpenGL2Buffer, width, height, colorcount, depth, multisample);
}

VertexArray* OpenGL2GraphicsDriver::CreateVertexArray(int32_t location, int32_t type, int32_t components)
{
    VertexArray* array = new OpenGL2VertexArray(location, type, components);
    array->driver = this;
    return array;
}

// Both arguments are ignored by this driver.
IndiceArray* OpenGL2GraphicsDriver::CreateIndiceArray(int32_t, int32_t)
{
    IndiceArray* array = new OpenGL2IndiceArray;
    array->driver = this;
    return array;
}

Camera* OpenGL2GraphicsDriver::CreateCamera(Entity* parent)
{
    auto* camera = new OpenGL2Camera;
    if (parent)
        camera->SetParent(parent, true);
    return camera;
}

SpotLight* OpenGL2GraphicsDriver::CreateSpotLight()
{
    return new SpotLight;
}

PointLight* OpenGL2GraphicsDriver::CreatePointLight()
{
    return new PointLight;
}

DirectionalLight* OpenGL2GraphicsDriver::CreateDirectionalLight()
{
    return new DirectionalLight;
}

void OpenGL2GraphicsDriver::ReleaseResources()
{
    ReleaseShaderVariants();
    GraphicsDriver::ReleaseResources();
}

// Slots are nulled as they are released, so this can run again, as it does when resources are
// released before shutdown, and a later request finds the slot empty.
void OpenGL2GraphicsDriver::ReleaseShaderVariants()
{
    for (Shader*& shader : shadervariants)
    {
        if (shader)
            shader->Release();
        shader = nullptr;
    }
}

bool OpenGL2GraphicsDriver::IsSupported()
{
    return true;
}

int32_t OpenGL2GraphicsDriver::GetMaxColorAttachments()
{
    return OpenGL::GetInteger(GL_MAX_COLOR_ATTACHMENTS);
}

int32_t OpenGL2GraphicsDriver::GetMaxTextureUnits()
{
    if (maxtextureunits == -1)
        maxtextureunits = OpenGL::GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    return maxtextureunits;
}

int32_t OpenGL2GraphicsDriver::GetMaxMultisampleMode()
{
    return maxmultisamplemode;
}

int32_t OpenGL2GraphicsDriver::GetMaxTextureSamples()
{
    return 0;
}

void OpenGL2GraphicsDriver::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    scissorbox[0] = x;
    scissorbox[1] = y;
    scissorbox[2] = width;
    scissorbox[3] = height;
    // Only four zeros switch the test off. A zero size at another position keeps it on with an
    // empty box, which clips everything.
    if (x == 0 && y == 0 && width == 0 && height == 0)
    {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    int32_t targetheight = currentbuffer ? currentbuffer->GetHeight() : 0;
    glEnable(GL_SCISSOR_TEST);
    // GL counts from the bottom edge, so y is flipped: in a buffer 600 high, y = 10 with height
    // 100 becomes 490. The height is that of the buffer current at this call, so the box must be
    // set again after a change to a buffer of another height.
    glScissor(x, targetheight - y - height, width, height);
}

Shader* OpenGL2GraphicsDriver::GetDefaultShader()
{
    if (!defaultshader)
        defaultshader = Shader::Load(DefaultShaderPath);
    return defaultshader;
}

bool OpenGL2GraphicsDriver::IsInitialized()
{
    return !failed;
}

int32_t OpenGL2GraphicsDriver::GetVendor()
{
    if (vendorcode == -1)
        vendorcode = OpenGL::GetVendorCode(GetString(GL_VENDOR));
    return vendorcode;
}

bool OpenGL2GraphicsDriver::IsSoftwareRenderer(const std::string& renderer)
{
    const std::string name = String::Lower(renderer);
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (name.find(software) != std::string::npos)
            return true;
    return false;
}

std::string OpenGL2GraphicsDriver::GetDeviceName()
{
    return GetString(GL_RENDERER);
}

void OpenGL2GraphicsDriver::GetContextVersion(int32_t& major, int32_t& minor)
{
    major = 2;
    minor = 1;
}

OpenGL2Context* OpenGL2GraphicsDriver::NewContext()
{
    return new OpenGL2Context;
}

Context* OpenGL2GraphicsDriver::CreateContext(Window* window, int32_t multisample)
{
    // Window framebuffers are single-sampled (multisampling comes from the renderer's off-screen
    // buffers): the context is made for the window as it is, whatever GetContextSamples gives.
    (void)multisample;
    OpenGL::CheckError();
    int32_t major = 0;
    int32_t minor = 0;
    GetContextVersion(major, minor);
    // Null while the background context itself is being made, which makes it the first of the
    // share group; later contexts share with it.
    auto* share = static_cast<OpenGL2Context*>(backgroundcontext);
    void* handle = OpenGL::CreateRenderingContext(window, share, major, minor);
    if (!handle)
        return nullptr;
    OpenGL::CheckError();
    OpenGL2Context* context = NewContext();
    context->window = window;
    context->version = featurelevel;
    context->handle = handle;
    context->driver = this;
    // From here the context owns the native one: an error leaves nothing behind.
    try
    {
        OpenGL::CheckError();
        // Enable comes before Prepare and the state calls below because they act on whichever
        // context is GL-current.
        context->Enable();
        context->Prepare();
        // The state left behind is culling on with clockwise front faces, and depth testing and
        // depth writes off. The depth function is stored even with the test off and applies once
        // something enables it.
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glFrontFace(GL_CW);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        OpenGL::CheckError();
    }
    catch (...)
    {
        context->Release();
        throw;
    }
    return context;
}

Shader* OpenGL2GraphicsDriver::CreateShader()
{
    Shader* shader = new OpenGL2Shader;
    shader->driver = this;
    return shader;
}

void OpenGL2GraphicsDriver::EnableBuffer(Buffer* buffer)
{
    if (buffer)
        buffer->Enable();
    else
        EnableBackgroundContext();
}

void OpenGL2GraphicsDriver::SetShader(Shader* shader)
{
    if (shader)
    {
        shader->Enable();
        return;
    }
    // Program 0 unbinds the program, and the engine's current shader is cleared with it. Begin2D
    // reads that pointer to decide whether a built-in shader is needed, so the two must change
    // together.
    glUseProgram(0);
    Shader::SetCurrent(nullptr);
}

OcclusionQuery* OpenGL2GraphicsDriver::CreateOcclusionQuery()
{
    if (!occlusionqueriesavailable || !GetDrawingContext())
        return nullptr;
    return new OpenGL2OcclusionQuery(this);
}

Context* OpenGL2GraphicsDriver::GetDrawingContext()
{
    return OpenGL2Context::GetGLCurrent();
}

void OpenGL2GraphicsDriver::Finish()
{
    glFinish();
}

void OpenGL2GraphicsDriver::CheckError()
{
    OpenGL::CheckError();
}

bool OpenGL2GraphicsDriver::HasExtension(const std::string& name)
{
    return !extensions[name].empty();
}

int32_t OpenGL2GraphicsDriver::GetVersion()
{
    const GLubyte* text = glGetString(GL_VERSION);
    if (!text)
        Debug::Error("glGetString returned NULL.");
    return OpenGL::ParseVersion(reinterpret_cast<const char*>(text));
}

int32_t OpenGL2GraphicsDriver::GetShadingLanguageVersion()
{
    // A missing version counts as 0 and so falls below every required minimum, which lets start-up
    // fail with its message instead of an error.
    const GLubyte* text = glGetString(GL_SHADING_LANGUAGE_VERSION);
    if (!text)
        return 0;
    return OpenGL::ParseVersion(reinterpret_cast<const char*>(text));
}

void OpenGL2GraphicsDriver::EnableBackgroundContext()
{
    auto* background = static_cast<OpenGL2Context*>(backgroundcontext);
    if (!background)
        return;
    background->Activate();
    // With a window context current, only GL moves to the background context; the driver's current
    // places still name the window.
    if (!currentcontext || currentcontext == background)
    {
        currentcontext = background;
        currentbuffer = background;
    }
}

void OpenGL2GraphicsDriver::MakeBackgroundContextCurrent()
{
    auto* background = static_cast<OpenGL2Context*>(backgroundcontext);
    if (currentcontext && background)
        NativeContext::MakeCurrent(background->window->hwnd, background->handle);
}

bool OpenGL2GraphicsDriver::InitializeOpenGL()
{
    // Locals are destroyed in reverse order: an unkept second window goes first, then the guard
    // deletes the plain context, and the first window last, so that context never outlives its
    // window.
    HiddenWindow first;
    if (!first.window)
        return false;
    void* legacy = OpenGL::CreateLegacyContext(first.window);
    if (!legacy)
    {
        System::Print("Error: Failed to initialize OpenGL.");
        return false;
    }
    // Whatever happens from here, the plain context goes and no context is left current on
    // failure.
    struct LegacyContext
    {
        void* handle;
        bool failed = true;
        ~LegacyContext()
        {
            if (failed)
                NativeContext::MakeCurrent(nullptr, nullptr);
            NativeContext::Delete(handle);
        }
    } guard{legacy};

    OpenGL::CheckError();
    int32_t version = GetVersion();
    int32_t glslversion = GetShadingLanguageVersion();
    System::Print("OpenGL version " + std::to_string(version));
    System::Print("GLSL version " + std::to_string(glslversion));
    const std::string device = GetDeviceName();
    anisotropylimit = std::numeric_limits<float>::max();
    if (IsSoftwareRenderer(device))
    {
        const float setting = String::Float(System::GetProperty("softwareanisotropy", "1"));
        // The setting is held at 1 or more: 0.5 gives 1, 4 stays 4, and an infinite or NaN value
        // gives 1.
        anisotropylimit = std::isfinite(setting) ? std::max(setting, 1.0f) : 1.0f;
        System::Print("Device: " + device + " (software rasterizer: anisotropy at most " +
                      String(double(anisotropylimit)) + ")");
    }
    else
        System::Print("Device: " + device);
    if (version < 210 || glslversion < 120)
    {
        System::Print("Warning: OpenGL 210 or GLSL 120 are not supported.");
        return false;
    }
    OpenGL::CheckError();
    HiddenWindow second;
    if (!second.window)
        return false;
    Context* background = CreateContext(second.window, 0);
    if (!background)
    {
        System::Print("Error: Failed to create background context.");
        return false;
    }
    // The hidden window lives on as the background context's, which releases it.
    second.Keep();
    // Set only once the context is complete. If CreateContext raises or gives null, the pointer
    // stays as it was, the hidden window is released by its holder and the guard leaves no context
    // current.
    backgroundcontext = background;
    guard.failed = false;
    return true;
}

// With a probe result of 8, a request for 4 gives 4, 16 gives 8, and 6 gives 0, since 6 & 5 is not
// zero.
int32_t OpenGL2GraphicsDriver::GetContextSamples(int32_t requested)
{
    // A count that is no power of two is no multisampling, whatever the probe found; a larger
    // power of two is the most the probe found.
    if (requested < 2 || (requested & (requested - 1)) != 0)
        return 0;
    int32_t samples = std::min(requested, maxmultisamplemode);
    return ValidSampleCount(samples) ? samples : 0;
}

// Tries 32, 16, 8, 4 and 2 in turn and stops at the first that works; when none does, the halving
// ends the loop at 1. The GL-current context may have changed afterwards, so the caller has to
// enable the one it needs.
int32_t OpenGL2GraphicsDriver::ProbeMultisampleMode()
{
    int32_t samples = 32;
    int32_t major = 0;
    int32_t minor = 0;
    GetContextVersion(major, minor);
    auto* background = static_cast<OpenGL2Context*>(backgroundcontext);
    for (; samples > 1; samples /= 2)
    {
        // Each try shares with the background context, as a window context would.
        if (background)
            NativeContext::MakeCurrent(background->window->hwnd, background->handle);
        if (NativeContext::TryMultisample(samples, major, minor))
            break;
    }
    return samples;
}

} // namespace Tandrevel
