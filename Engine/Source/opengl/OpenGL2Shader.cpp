/*
 * Builds GL programs from a sectioned shader file and gives access to their uniforms by name.
 * Reload reads the file into one source per stage, Compile turns each source into a stage object,
 * and Link joins the objects into a program, records its active uniforms and assigns texture
 * units. Setters and getters go through those records, so they find nothing before a successful
 * Link. Compile and Link both drop the old program and its records first. The contexts that use
 * the program are noted along the way, because DeleteProgram depends on them.
 */
#include "opengl/OpenGL2Shader.h"

#include "core/String.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Context.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "opengl/Uniform.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <GL/glew.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Tandrevel
{

namespace
{

// This table and the three below are indexed by stage number, so their order must agree:
// evaluation comes before control in each.
constexpr GLenum StageTypes[Shader::StageCount] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER,
                                                   GL_TESS_EVALUATION_SHADER, GL_TESS_CONTROL_SHADER};
const char* const StageSuffixes[Shader::StageCount] = {".Vertex", ".Fragment", ".Geometry", ".Evaluation",
                                                       ".Control"};
// The words of Compile's own message and of the reader's.
const char* const CompileWords[Shader::StageCount] = {"vertex", "fragment", "geometry", "evaluation", "control"};
const char* const ReaderWords[Shader::StageCount] = {"vertex", "fragment", "geometry", "tess evaluation",
                                                     "tess control"};
// Locations 0 to 7 take a generic name each and, but for 4, the surfaces' vertex attribute.
const char* const VertexAttributes[] = {"vertex_position",   "vertex_normal",  "vertex_texcoords0",
                                        "vertex_texcoords1", nullptr,          "vertex_color",
                                        "vertex_binormal",   "vertex_tangent"};
// GL cuts a log that does not fit, terminator included, so a longer message loses its end.
constexpr GLsizei CompileLogSize = 102400;
constexpr GLsizei LinkLogSize = 10240;
constexpr GLsizei UniformNameSize = 1024;

} // namespace

// Collects the lines under each "@" header into the source of the stage it names. Only headers
// made of the driver's name and a known suffix select a stage, so a driver called "X" takes the
// lines after "@X.Vertex" into sources[0]. Lines before the first matching header are dropped.
void OpenGL2Shader::ReadSections(Stream* stream, const std::string& drivername, int32_t stagecount, bool boxrepeats,
                                 std::string* sources)
{
    int32_t stage = -1;
    while (!stream->EOF())
    {
        std::string line = stream->ReadLine();
        std::string header = String::LTrim(line);
        if (!header.empty() && header[0] == '@')
        {
            // Any header closes the open section, even an unknown one; otherwise another driver's
            // text would run into this stage's source.
            stage = -1;
            header = String::Trim(header);
            for (int32_t i = 0; i < stagecount; ++i)
                if (header == "@" + drivername + StageSuffixes[i])
                {
                    stage = i;
                    if (boxrepeats && !sources[i].empty())
                        System::MessageBox("?");
                    // The last section of a name wins: a repeat replaces the earlier text instead
                    // of adding to it.
                    sources[i].clear();
                    break;
                }
            continue;
        }
        if (stage < 0)
            continue;
        // The newline goes between lines, not after them. Blank lines at the start of a section
        // leave the source empty and so vanish, which shifts the line numbers in compile logs.
        if (!sources[stage].empty())
            sources[stage] += "\n";
        sources[stage] += line;
    }
}

std::string OpenGL2Shader::TranslateSource(const std::string& text)
{
    std::vector<std::string> lines = String::Split(text, "\n");
    std::string result;
    bool first = true;
    auto emit = [&](const std::string& piece)
    {
        std::string line = String::Trim(piece);
        if (!line.empty() && line[0] == '#')
            return;
        if (!first)
            result += "\n";
        result += String::Replace(line, "VertexPosition", "gl_Position");
        first = false;
    };
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::string line = lines[i];
        // The comment is cut before the search for semicolons, so that one inside a comment does
        // not split the line.
        size_t comment = line.find("//");
        if (comment != std::string::npos)
            line.erase(comment);
        if (line.find(';') == std::string::npos)
        {
            emit(line);
            continue;
        }
        // Splitting removes the semicolons, so each piece gets one back ahead of its tag; i + 1
        // makes the line number count from 1.
        for (const std::string& piece : String::Split(line, ";"))
            emit(piece + ";//line:" + std::to_string(i + 1));
    }
    return result;
}

OpenGL2Shader::~OpenGL2Shader() noexcept(false)
{
    // GL keeps a deleted program alive for as long as it is in use, so it is unbound before Reset
    // deletes it.
    if (GetCurrent() == this)
        Disable();
    OpenGL2Shader::Reset();
}

// Without a driver the name is empty, and ReadSections then looks for headers such as "@.Vertex".
std::string OpenGL2Shader::GetDriverName()
{
    GraphicsDriver* owner = GetDriver();
    return owner ? owner->GetName() : std::string();
}

// False means that the file could not be opened. A file with no section for this driver still
// counts as read and leaves the sources empty.
bool OpenGL2Shader::ReadFile(int32_t stagecount, bool boxrepeats)
{
    // The reader takes the file a byte at a time, from the memory the asset file comes in.
    {
        std::unique_ptr<Stream, Object::Releaser> stream(FileSystem::ReadAssetFile(path, workshopitem));
        if (!stream)
            return false;
        ReadSections(stream.get(), GetDriverName(), stagecount, boxrepeats, sources);
    }
    OpenGL::CheckError();
    return true;
}

// Returns whether the file was read, not whether it compiled: a shader that fails to build still
// gives true. A shader without a path returns before Reset and so keeps the program it has.
bool OpenGL2Shader::Reload(int32_t)
{
    if (path.empty())
        return false;
    Reset();
    OpenGL::CheckError();
    System::Print("Loading shader \"" + path + "\"...");
    // Only the vertex and fragment sections are read; the header of another stage just ends the
    // section before it.
    if (!ReadFile(2, true))
        return false;
    for (int32_t stage : {Vertex, Fragment})
    {
        if (sources[stage].empty() || Compile(stage))
            continue;
        ReportStageFailure(stage);
        break;
    }
    // A vertex stage alone still makes a program.
    LinkRead();
    return true;
}

void OpenGL2Shader::ReportStageFailure(int32_t stage)
{
    System::Print(std::string("Error: Failed to compile ") + ReaderWords[stage] + " shader.");
    DeleteProgram();
}

// Compile zeroes the object of a stage that failed or is empty, so a nonzero vertex object means
// there is something to link. With none, no program is left behind.
void OpenGL2Shader::LinkRead()
{
    OpenGL::CheckError();
    if (stageobjects[Vertex])
    {
        if (!Link())
            DeleteProgram();
    }
    else
        DeleteProgram();
}

void OpenGL2Shader::DeleteProgram()
{
    if (!program)
        return;
    // Mesa's llvmpipe breaks when a program is deleted in another context than the one that
    // linked it, or after another context drew it: a later draw crashes in the driver. So a
    // program one context used is deleted in that context, and one that several used is left to
    // the driver, which deletes it at shutdown.
    std::erase_if(programcontexts, [](OpenGL2Context* context) { return !OpenGL2Context::IsLive(context); });
    // Contexts go before their driver: with two alive, so is the driver.
    if (programcontexts.size() > 1 && GetDriver())
        static_cast<OpenGL2GraphicsDriver*>(GetDriver())->retiredprograms.push_back(program);
    else if (programcontexts.size() == 1)
        programcontexts[0]->RunGLCurrent([this] { glDeleteProgram(program); });
    else
        glDeleteProgram(program);
    // Zeroed in all three cases, so a second call does nothing and Enable binds no program. The
    // context list belongs to the deleted program and must not carry over to the next.
    program = 0;
    programcontexts.clear();
}

// Records the GL-current context as a user of the program; Link and Enable call it. Each context
// is listed once, since a duplicate would make DeleteProgram take one context for several and
// retire the program instead of deleting it.
void OpenGL2Shader::NoteContext()
{
    OpenGL2Context* context = OpenGL2Context::GetGLCurrent();
    if (context && std::find(programcontexts.begin(), programcontexts.end(), context) == programcontexts.end())
        programcontexts.push_back(context);
}

// The map holds a reference to each record, so they are released before it is emptied. The
// built-in slots are cleared in the same step, to keep them from outliving the records.
void OpenGL2Shader::ClearUniforms()
{
    for (auto& [name, uniform] : uniforms)
        uniform->Release();
    uniforms.clear();
    ClearBuiltInSlots();
}

// Stage objects may go before the program: GL only flags an attached shader object and frees it
// once the program that holds it is gone.
void OpenGL2Shader::Reset()
{
    for (uint32_t& object : stageobjects)
    {
        if (object)
            glDeleteShader(object);
        object = 0;
    }
    DeleteProgram();
    for (std::string& source : sources)
        source.clear();
    ClearUniforms();
    Shader::Reset();
}

// The copy compiles and links its own GL objects from the copied sources, so deleting either
// shader leaves the other's program intact. If a stage fails to compile, the copy is still
// returned, but without a program.
Asset* OpenGL2Shader::Copy()
{
    auto* copy = new OpenGL2Shader;
    copy->driver = driver;
    copy->path = path;
    for (int32_t i = 0; i < StageCount; ++i)
        copy->sources[i] = sources[i];
    if (copy->Compile(Vertex) && copy->Compile(Fragment))
        copy->Link();
    return copy;
}

Uniform* OpenGL2Shader::Find(const std::string& name)
{
    auto entry = uniforms.find(name);
    return entry != uniforms.end() ? entry->second : nullptr;
}

// GL reports an array under its first element: "float weights[4]" is recorded as "weights[0]". The
// second lookup lets callers ask for plain "weights"; Find alone would miss it.
Uniform* OpenGL2Shader::GetUniform(const std::string& name)
{
    if (Uniform* uniform = Find(name))
        return uniform;
    return Find(name + "[0]");
}

void OpenGL2Shader::Enable()
{
    // Without a program nothing is bound: the previous shader's program must not draw instead.
    glUseProgram(program);
    OpenGL::CheckError();
    if (program)
        NoteContext();
    UpdateBuiltInUniforms();
}

void OpenGL2Shader::Disable()
{
    glUseProgram(0);
}

// Builds one stage from its source. The linked program no longer matches once a stage changes, so
// it and its uniform records go first, and the caller must Link again. An empty source counts as
// success and leaves the stage without an object, which Link then skips.
bool OpenGL2Shader::Compile(int32_t stage)
{
    if (!ValidStage(stage))
        return false;
    log.clear();
    ClearUniforms();
    DeleteProgram();
    if (stageobjects[stage])
        glDeleteShader(stageobjects[stage]);
    stageobjects[stage] = 0;
    if (sources[stage].empty())
    {
        OpenGL::CheckError();
        return true;
    }
    GLuint object = glCreateShader(StageTypes[stage]);
    stageobjects[stage] = object;

    // A copy, so that the stored source stays as read and a later Compile does not add the defines
    // twice.
    std::string text = sources[stage];
    if (!defines.empty())
    {
        // Below 400 the line is GLSL 1.20's: no compiler takes a "#version 210".
        GraphicsDriver* owner = GetDriver();
        std::string version = owner && owner->featurelevel == 400 ? "#version 400" : "#version 120";
        // GLSL wants "#version" ahead of everything else but comments and blanks. The directive
        // therefore moves to the top and the defines take its old place: "#version 120", "void
        // main()" becomes "#version 120", the defines, "void main()". A source without that
        // directive just gets the defines in front.
        if (String::Find(text, version) >= 0)
            text = version + "\n" + String::Replace(text, version, defines);
        else
            text = defines + text;
    }
    const GLchar* source = text.c_str();
    glShaderSource(object, 1, &source, nullptr);
    glCompileShader(object);
    GLint status = 0;
    glGetShaderiv(object, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
    {
        OpenGL::CheckError();
        return true;
    }
    std::vector<GLchar> buffer(CompileLogSize, 0);
    glGetShaderInfoLog(object, CompileLogSize, nullptr, buffer.data());
    log = buffer.data();
    if (!log.empty())
        System::Print(String::Trim(log));
    System::Print(std::string("Failed to compile ") + CompileWords[stage] + " shader.");
    glUseProgram(0);
    glDeleteShader(object);
    // Zero keeps Link from attaching the deleted object.
    stageobjects[stage] = 0;
    return false;
}

// Makes a new program from whichever stage objects exist. On success the program stays in use and
// its uniforms are recorded; on failure it is deleted and log holds the linker's message.
bool OpenGL2Shader::Link()
{
    OpenGL::CheckError();
    log.clear();
    // Linking again replaces the program and its records.
    ClearUniforms();
    DeleteProgram();
    program = glCreateProgram();
    NoteContext();
    if (!program)
    {
        System::Print("Failed to create program.");
        return false;
    }
    // Attribute locations take effect at link time, so they must be bound before glLinkProgram.
    BindAttributes();
    for (uint32_t object : stageobjects)
        if (object)
            glAttachShader(program, object);
    glLinkProgram(program);
    // The log is fetched on success too, so warnings from a good link are kept in it.
    std::vector<GLchar> buffer(LinkLogSize, 0);
    glGetProgramInfoLog(program, LinkLogSize, nullptr, buffer.data());
    log = buffer.data();
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE)
    {
        System::Print("Failed to link shader.");
        DeleteProgram();
        return false;
    }
    // The glUniform calls write to the program in use, so it must be current before the uniforms
    // get their first values.
    glUseProgram(program);
    GraphicsDriver* owner = GetDriver() ? GetDriver() : GraphicsDriver::current;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    // The driver makes the records, so with neither an own nor a current driver the program links
    // but has no uniforms to look up.
    for (GLint i = 0; i < count && owner; ++i)
    {
        Uniform* uniform = owner->CreateUniform();
        GLchar name[UniformNameSize] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(i), UniformNameSize, nullptr, &size, &type, name);
        uniform->name = name;
        uniform->size = size;
        uniform->type = type;
        uniform->location = glGetUniformLocation(program, name);
        // Keyed by the name GL reports, with "[0]" for arrays. The map owns the record until
        // ClearUniforms releases it.
        uniforms[uniform->name] = uniform;
    }
    OpenGL::CheckError();
    InitializeUniforms();
    BindTextureUnits();
    return true;
}

// Accepts a plain int as well as the basic samplers. Other sampler types, such as shadow samplers,
// are refused, and BindTextureUnits passes over them.
bool OpenGL2Shader::TakesTextureUnit(uint32_t type)
{
    switch (type)
    {
    case GL_INT:
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
        return true;
    default:
        return false;
    }
}

// Points each "textureN" uniform at unit N, so that "texture3" samples what is bound to unit 3.
// This needs doing once per link, because a program keeps its uniform values.
void OpenGL2Shader::BindTextureUnits()
{
    glUseProgram(program);
    GraphicsDriver* owner = GetDriver() ? GetDriver() : GraphicsDriver::current;
    int32_t units = owner ? owner->GetMaxTextureUnits() : 0;
    for (int32_t i = 0; i < TextureSlotCount; ++i)
    {
        Uniform* uniform = GetUniform("texture" + std::to_string(i));
        if (!uniform || !TakesTextureUnit(uniform->type))
            continue;
        // With 8 units, "texture7" is the last one set; "texture8" only gives the warning.
        if (i < units)
            uniform->SetInt(i);
        else
            System::Print("Warning: Shader texture uniform exceeds hardware maximum.");
    }
    OpenGL::CheckError();
}

// Both names of a location are bound, so a shader may declare "attribute0" or "vertex_position"
// and find the same data at 0. GL ignores bindings for names that the shader does not declare.
void OpenGL2Shader::BindAttributes()
{
    for (GLuint location = 0; location < 8; ++location)
        glBindAttribLocation(program, location, ("attribute" + std::to_string(location)).c_str());
    for (GLuint location = 0; location < 8; ++location)
        if (VertexAttributes[location])
            glBindAttribLocation(program, location, VertexAttributes[location]);
}

// Like the setters below, returns false when the linked program has no such uniform, and otherwise
// makes the program current before writing. It stays current afterwards, in place of any other
// shader's program.
bool OpenGL2Shader::SetInt(const std::string& name, int32_t value)
{
    if (!program)
        return false;
    Uniform* uniform = GetUniform(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetInt(value);
}

bool OpenGL2Shader::SetFloat(const std::string& name, const float* values, int32_t count)
{
    Uniform* uniform = GetUniform(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetFloat(values, count);
}

// The single-value form looks for the exact name, so an array is not matched by its plain name as
// it is in the form above. The single Vec2, Vec3, Mat3 and Mat4 setters do the same.
bool OpenGL2Shader::SetFloat(const std::string& name, float value)
{
    Uniform* uniform = Find(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetFloat(value);
}

bool OpenGL2Shader::SetVec2(const std::string& name, const float* values, int32_t count)
{
    Uniform* uniform = GetUniform(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetVec2(values, count);
}

bool OpenGL2Shader::SetVec2(const std::string& name, const Vec2& value)
{
    Uniform* uniform = Find(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetVec2(value);
}

bool OpenGL2Shader::SetVec3(const std::string& name, const float* values, int32_t count)
{
    Uniform* uniform = GetUniform(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetVec3(values, count);
}

bool OpenGL2Shader::SetVec3(const std::string& name, const Vec3& value)
{
    Uniform* uniform = Find(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetVec3(value);
}

bool OpenGL2Shader::SetVec4(const std::string& name, const float* values, int32_t count)
{
    Uniform* uniform = GetUniform(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetVec4(values, count);
}

// Unlike the other single float and vector setters, this one also finds an array by its plain
// name.
bool OpenGL2Shader::SetVec4(const std::string& name, const Vec4& value)
{
    Uniform* uniform = GetUniform(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetVec4(value);
}

bool OpenGL2Shader::SetMat3(const std::string& name, const Mat3& value)
{
    if (!program)
        return false;
    Uniform* uniform = Find(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetMat3(value);
}

bool OpenGL2Shader::SetMat4(const std::string& name, const float* values, int32_t count)
{
    Uniform* uniform = GetUniform(name);
    if (!uniform)
        return false;
    glUseProgram(program);
    return uniform->SetMat4(values, count);
}

bool OpenGL2Shader::SetMat4(const std::string& name, const Mat4& value)
{
    if (!program)
        return false;
    Uniform* uniform = Find(name);
    if (!uniform)
        return false;
    OpenGL::CheckError();
    glUseProgram(program);
    OpenGL::CheckError();
    return uniform->SetMat4(value);
}

// Gives 0 unless the uniform is a single int. A sampler has a type of its own, so its unit number
// cannot be read this way.
int32_t OpenGL2Shader::GetInt(const std::string& name)
{
    Uniform* uniform = program ? GetUniform(name) : nullptr;
    if (!uniform || uniform->type != GL_INT || uniform->size != 1)
        return 0;
    GLint value = 0;
    glGetUniformiv(program, uniform->location, &value);
    return value;
}

float OpenGL2Shader::GetFloat(const std::string& name)
{
    float value = 0.0f;
    return ReadFloats(name, GL_FLOAT, &value, 1) ? value : 0.0f;
}

// Reads a uniform of the given type, or a float array with as many elements, into values. The
// count must be the type's number of components, since glGetUniformfv writes them all: 16 for a
// mat4. On false, values is untouched.
bool OpenGL2Shader::ReadFloats(const std::string& name, uint32_t type, float* values, int32_t count)
{
    Uniform* uniform = program ? GetUniform(name) : nullptr;
    if (!uniform)
        return false;
    if (uniform->type == type && uniform->size == 1)
    {
        glGetUniformfv(program, uniform->location, values);
        return true;
    }
    // A float array of as many elements: one read gives one element, so each is read at its
    // own location.
    if (count == 1 || uniform->type != GL_FLOAT || uniform->size != count)
        return false;
    // For GetVec3("c") on "float c[3]", the record is named "c[0]", the base is "c", and the loop
    // reads "c[0]", "c[1]" and "c[2]".
    std::string base = uniform->name.substr(0, uniform->name.rfind('['));
    for (int32_t i = 0; i < count; ++i)
    {
        GLint location = glGetUniformLocation(program, (base + "[" + std::to_string(i) + "]").c_str());
        glGetUniformfv(program, location, &values[i]);
    }
    return true;
}

// A missing or mismatched uniform gives a default-constructed value, as in the getters below, so
// callers cannot tell it from a real one.
Vec2 OpenGL2Shader::GetVec2(const std::string& name)
{
    float v[2] = {};
    return ReadFloats(name, GL_FLOAT_VEC2, v, 2) ? Vec2(v[0], v[1]) : Vec2();
}

Vec3 OpenGL2Shader::GetVec3(const std::string& name)
{
    float v[3] = {};
    return ReadFloats(name, GL_FLOAT_VEC3, v, 3) ? Vec3(v[0], v[1], v[2]) : Vec3();
}

Vec4 OpenGL2Shader::GetVec4(const std::string& name)
{
    float v[4] = {};
    return ReadFloats(name, GL_FLOAT_VEC4, v, 4) ? Vec4(v[0], v[1], v[2], v[3]) : Vec4();
}

Mat3 OpenGL2Shader::GetMat3(const std::string& name)
{
    float m[9] = {};
    if (!ReadFloats(name, GL_FLOAT_MAT3, m, 9))
        return Mat3();
    // GL returns matrices column by column, so each Vec3 here is one GLSL column.
    return Mat3(Vec3(m[0], m[1], m[2]), Vec3(m[3], m[4], m[5]), Vec3(m[6], m[7], m[8]));
}

Mat4 OpenGL2Shader::GetMat4(const std::string& name)
{
    float m[16] = {};
    Mat4 result;
    if (!ReadFloats(name, GL_FLOAT_MAT4, m, 16))
        return result;
    // The same layout as in GetMat3: result[1] takes m[4] to m[7], the second GLSL column.
    for (int32_t row = 0; row < 4; ++row)
        result[row] = Vec4(m[row * 4], m[row * 4 + 1], m[row * 4 + 2], m[row * 4 + 3]);
    return result;
}

} // namespace Tandrevel
