/*
 * Builds GL programs from up to five stage sources and connects them to the driver's shared
 * uniform buffers. Reload reads the files, compiles each stage that has source and links; Copy
 * repeats the compile and link from sources already held in memory. BindAttributes fixes names to
 * locations, which GL applies only at the next link, while InitializeUniforms looks up blocks and
 * so needs a linked program.
 */
#include "opengl/OpenGL4Shader.h"

#include "core/String.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "platform/System.h"

#include <GL/glew.h>

namespace Tandrevel
{

namespace
{

// The uniform blocks a program may declare, their binding points and the driver's buffers there.
struct UniformBlock
{
    const char* name;
    // Also the index into the driver's uniformbuffers, so it must stay 0 or 1.
    GLuint point;
};
constexpr UniformBlock BoneMatrices = {"bonematrices", 0};
constexpr UniformBlock InstanceMatrices = {"instancematrices", 1};

} // namespace

bool OpenGL4Shader::Reload(int32_t)
{
    if (path.empty())
        return false;
    Reset();
    OpenGL::CheckError();
    if (workshopitem != 0)
        System::Print("Loading shader \"" + path + "\" [" + String::UInt64ToString(workshopitem) + "]...");
    else
        System::Print("Loading shader \"" + path + "\"...");
    if (!ReadFile(StageCount, false))
        return false;
    for (int32_t stage = 0; stage < StageCount; ++stage)
    {
        if (sources[stage].empty() || Compile(stage))
            continue;
        // The first failure stops the read: nothing is linked.
        ReportStageFailure(stage);
        // True means the files were read, not that a program exists; false is left for an empty
        // path or a failed read.
        return true;
    }
    LinkRead();
    return true;
}

Asset* OpenGL4Shader::Copy()
{
    auto* copy = new OpenGL4Shader;
    copy->driver = driver;
    copy->path = path;
    for (int32_t i = 0; i < StageCount; ++i)
        copy->sources[i] = sources[i];
    // Both stages are required: if either fails, the copy is returned unlinked, with its sources
    // kept.
    if (!copy->Compile(Vertex) || !copy->Compile(Fragment))
        return copy;
    for (int32_t stage : {Geometry, Evaluation, Control})
        if (!copy->sources[stage].empty())
            copy->Compile(stage);
    copy->Link();
    return copy;
}

void OpenGL4Shader::InitializeUniforms()
{
    auto* owner = dynamic_cast<OpenGL4GraphicsDriver*>(GetDriver());
    auto connect = [&](const UniformBlock& block)
    {
        GLuint index = glGetUniformBlockIndex(program, block.name);
        if (index == GL_INVALID_INDEX)
            return false;
        glBindBufferBase(GL_UNIFORM_BUFFER, block.point, owner ? owner->uniformbuffers[block.point] : 0);
        glUniformBlockBinding(program, index, block.point);
        return true;
    };
    // Instancing is assumed, turned off by a bone block and turned on again by an instance block:
    // bones alone give false, both blocks or neither give true.
    instancing = true;
    if (connect(BoneMatrices))
    {
        instancing = false;
        bonematrices = true;
    }
    if (connect(InstanceMatrices))
        instancing = true;
    Shader::InitializeUniforms();
}

bool OpenGL4Shader::TakesTextureUnit(uint32_t type)
{
    switch (type)
    {
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_BUFFER:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_INT_SAMPLER_2D_RECT:
    case GL_INT_SAMPLER_BUFFER:
    case GL_UNSIGNED_INT_SAMPLER_2D_RECT:
    case GL_UNSIGNED_INT_SAMPLER_BUFFER:
    case GL_SAMPLER_2D_MULTISAMPLE:
        return true;
    default:
        return OpenGL2Shader::TakesTextureUnit(type);
    }
}

void OpenGL4Shader::BindAttributes()
{
    if (String::Find(path, "Frustum") >= 0)
    {
        const GLchar* varying = "transformfeedback0";
        glTransformFeedbackVaryings(program, 1, &varying, GL_INTERLEAVED_ATTRIBS);
    }
    // Names the program does not declare are ignored by GL, so all eight can be bound for every
    // shader.
    for (GLuint output = 0; output < 8; ++output)
        glBindFragDataLocation(program, output, ("fragData" + std::to_string(output)).c_str());
    glBindAttribLocation(program, 8, "vertex_boneweights");
    glBindAttribLocation(program, 9, "vertex_boneindices");
    OpenGL2Shader::BindAttributes();
}

} // namespace Tandrevel
