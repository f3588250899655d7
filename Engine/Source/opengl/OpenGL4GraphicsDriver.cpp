/*
 * Starts the OpenGL 4 driver and makes the objects that belong to it. Initialize runs the
 * inherited start-up steps around its own capability queries, then MakeUniformBuffers creates the
 * two buffers that OpenGL4Shader later ties to its uniform blocks. The Create methods are thin
 * factories; those for shaders, surfaces and arrays set the driver field themselves after
 * construction. Feedback objects also need a current drawing context, and creation yields null
 * without one.
 */
#include "opengl/OpenGL4GraphicsDriver.h"

#include "opengl/OpenGL.h"
#include "opengl/OpenGL4Buffer.h"
#include "opengl/OpenGL4Camera.h"
#include "opengl/OpenGL4Context.h"
#include "opengl/OpenGL4DirectionalLight.h"
#include "opengl/OpenGL4FeedbackBuffer.h"
#include "opengl/OpenGL4FeedbackQuery.h"
#include "opengl/OpenGL4IndiceArray.h"
#include "opengl/OpenGL4PointLight.h"
#include "opengl/OpenGL4Shader.h"
#include "opengl/OpenGL4SpotLight.h"
#include "opengl/OpenGL4Surface.h"
#include "opengl/OpenGL4Uniform.h"
#include "opengl/OpenGL4VertexArray.h"

#include <GL/glew.h>

#include <algorithm>

namespace Tandrevel
{

OpenGL4GraphicsDriver::OpenGL4GraphicsDriver()
{
    featurelevel = 400;
    deferredlightinglevel = 2;
    terraincapability = true;
    lightcapability = true;
}

OpenGL4GraphicsDriver::~OpenGL4GraphicsDriver() noexcept(false)
{
    // Deleting needs a current context; GL skips a zero name, so one made buffer is enough to go
    // in. Without a background context the names are only forgotten.
    if (backgroundcontext && (uniformbuffers[0] || uniformbuffers[1]))
    {
        MakeBackgroundContextCurrent();
        glDeleteBuffers(2, uniformbuffers);
    }
    uniformbuffers[0] = uniformbuffers[1] = 0;
}

Uniform* OpenGL4GraphicsDriver::CreateUniform()
{
    return new OpenGL4Uniform;
}

void OpenGL4GraphicsDriver::GetContextVersion(int32_t& major, int32_t& minor)
{
    major = 4;
    minor = 0;
}

OpenGL2Context* OpenGL4GraphicsDriver::NewContext()
{
    return new OpenGL4Context;
}

Shader* OpenGL4GraphicsDriver::CreateShader()
{
    Shader* shader = new OpenGL4Shader;
    shader->driver = this;
    return shader;
}

int32_t OpenGL4GraphicsDriver::GetMaxTextureSamples()
{
    // Holds the value Initialize measured, so it is meaningful only after start-up.
    return maxtexturesamples;
}

bool OpenGL4GraphicsDriver::Initialize()
{
    // When BeginStartup answers false, everything inside is skipped, and the inherited failed flag
    // alone decides the result.
    if (BeginStartup("OpenGL4", 400, 400))
    {
        OpenGL::CheckError();
        // The start-up material, and the unlit one the start-up makes after the 2D surfaces.
        MakeStartupMaterials();
        OpenGL::CheckError();
        // Colour and depth textures have separate limits and the smaller one counts for both: 8
        // for colour and 4 for depth gives 4.
        maxtexturesamples = std::min(OpenGL::GetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES),
                                     OpenGL::GetInteger(GL_MAX_DEPTH_TEXTURE_SAMPLES));
        OpenGL::CheckError();
        int32_t count = OpenGL::GetInteger(GL_NUM_EXTENSIONS);
        // A core profile has no single extension string, so the names are fetched by index; each
        // is stored as both key and value.
        for (int32_t i = 0; i < count; ++i)
            if (const GLubyte* extension = glGetStringi(GL_EXTENSIONS, GLuint(i)))
            {
                std::string text = reinterpret_cast<const char*>(extension);
                extensions[text] = text;
            }
        occlusionqueriesavailable = true;
        texturelayerviews = HasExtension("GL_ARB_texture_view") && HasExtension("GL_ARB_texture_storage");
        FinishStartup();
        MakeUniformBuffers();
        if (HasExtension("GL_EXT_texture_filter_anisotropic"))
        {
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxanisotropy);
            // The anisotropylimit field caps what the hardware offers: 16 against a limit of 8
            // leaves 8.
            maxanisotropy = std::min(maxanisotropy, anisotropylimit);
        }
    }
    OpenGL::CheckError();
    return !failed;
}

void OpenGL4GraphicsDriver::MakeUniformBuffers()
{
    glGenBuffers(2, uniformbuffers);
    for (uint32_t point = 0; point < 2; ++point)
    {
        glBindBuffer(GL_UNIFORM_BUFFER, uniformbuffers[point]);
        glBufferData(GL_UNIFORM_BUFFER, UniformBufferSize, nullptr, GL_DYNAMIC_DRAW);
        // Indexed binding points are state of the current context;
        // OpenGL4Shader::InitializeUniforms binds the same buffers again in the context it runs
        // in.
        glBindBufferBase(GL_UNIFORM_BUFFER, point, uniformbuffers[point]);
    }
}

Camera* OpenGL4GraphicsDriver::CreateCamera(Entity* parent)
{
    auto* camera = new OpenGL4Camera;
    if (parent)
        camera->SetParent(parent, true);
    return camera;
}

SpotLight* OpenGL4GraphicsDriver::CreateSpotLight()
{
    return new OpenGL4SpotLight;
}

PointLight* OpenGL4GraphicsDriver::CreatePointLight()
{
    return new OpenGL4PointLight;
}

DirectionalLight* OpenGL4GraphicsDriver::CreateDirectionalLight()
{
    return new OpenGL4DirectionalLight;
}

Surface* OpenGL4GraphicsDriver::CreateSurface()
{
    Surface* surface = new OpenGL4Surface;
    surface->driver = this;
    return surface;
}

Buffer* OpenGL4GraphicsDriver::CreateBuffer(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                                            int32_t multisample)
{
    return InitializeBuffer(new OpenGL4Buffer, width, height, colorcount, depth, multisample);
}

VertexArray* OpenGL4GraphicsDriver::CreateVertexArray(int32_t location, int32_t type, int32_t components)
{
    VertexArray* array = new OpenGL4VertexArray(location, type, components);
    array->driver = this;
    return array;
}

IndiceArray* OpenGL4GraphicsDriver::CreateIndiceArray(int32_t, int32_t)
{
    IndiceArray* array = new OpenGL4IndiceArray;
    array->driver = this;
    return array;
}

FeedbackBuffer* OpenGL4GraphicsDriver::CreateFeedbackBuffer(int32_t capacity)
{
    if (capacity < 1 || !GetDrawingContext())
        return nullptr;
    return new OpenGL4FeedbackBuffer(this, capacity);
}

FeedbackQuery* OpenGL4GraphicsDriver::CreateFeedbackQuery()
{
    // The query's constructor keeps this context to delete in later, so there must be one before
    // it is made.
    if (!GetDrawingContext())
        return nullptr;
    return new OpenGL4FeedbackQuery(this);
}

void OpenGL4GraphicsDriver::SetRasterizerDiscard(bool discard)
{
    if (discard)
        glEnable(GL_RASTERIZER_DISCARD);
    else
        glDisable(GL_RASTERIZER_DISCARD);
}

void OpenGL4GraphicsDriver::CheckError()
{
    OpenGL::CheckError();
}

} // namespace Tandrevel
