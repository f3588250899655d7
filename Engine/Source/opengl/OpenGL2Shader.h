#pragma once

#include "assets/Shader.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tandrevel
{

class OpenGL2Context;
class Stream;

// Shaders on GLSL program objects: reads the shader file, compiles each stage with the define
// prefix spliced in after the version line, binds the engine's attribute names before linking,
// keeps one uniform record per active uniform of the linked program, gives the samplers
// "texture0" upward their texture units, and implements the typed uniform access.
//
// The shader file holds each stage's GLSL in sections headed "@" + driver name + stage suffix
// (".Vertex", ".Fragment", and for the OpenGL 4 reader ".Geometry", ".Evaluation",
// ".Control"); each driver reads its own sections and skips the rest.
class OpenGL2Shader : public Shader
{
public:
    // Every active uniform by the name the link reports (arrays as "name[0]"); one reference
    // each. Empty whenever there is no program.
    std::map<std::string, Uniform*> uniforms;
    uint32_t stageobjects[StageCount] = {};
    uint32_t program = 0;
    // The contexts that linked or drew the program.
    std::vector<OpenGL2Context*> programcontexts;

    // Reads the sections of the driver's name and the first stagecount stages from the stream
    // into the stage texts. With boxrepeats a repeated section first shows a "?" message box.
    static void ReadSections(Stream* stream, const std::string& drivername, int32_t stagecount, bool boxrepeats,
                             std::string* sources);
    // The text with comments and preprocessor lines removed and each statement on a line of its
    // own, marked with its source line number; "VertexPosition" becomes "gl_Position".
    static std::string TranslateSource(const std::string& text);

    ~OpenGL2Shader() noexcept(false) override;

    bool Reload(int32_t flags) override;
    // Frees the GL objects, texts and uniform records, then the flags and built-in slots.
    void Reset() override;
    // Compiled and linked when its stages compile; never cached.
    Asset* Copy() override;
    Uniform* GetUniform(const std::string& name) override;
    void Enable() override;
    void Disable() override;
    // False for a stage outside 0 to 4, changing nothing.
    bool Compile(int32_t stage) override;
    // A program already linked is deleted first, with its uniform records.
    bool Link() override;
    bool SetInt(const std::string& name, int32_t value) override;
    bool SetFloat(const std::string& name, const float* values, int32_t count) override;
    bool SetFloat(const std::string& name, float value) override;
    bool SetVec2(const std::string& name, const float* values, int32_t count) override;
    bool SetVec2(const std::string& name, const Vec2& value) override;
    bool SetVec3(const std::string& name, const float* values, int32_t count) override;
    bool SetVec3(const std::string& name, const Vec3& value) override;
    bool SetVec4(const std::string& name, const float* values, int32_t count) override;
    bool SetVec4(const std::string& name, const Vec4& value) override;
    bool SetMat3(const std::string& name, const Mat3& value) override;
    bool SetMat4(const std::string& name, const float* values, int32_t count) override;
    bool SetMat4(const std::string& name, const Mat4& value) override;
    int32_t GetInt(const std::string& name) override;
    float GetFloat(const std::string& name) override;
    // The vector and matrix getters read a uniform of their own type, or a float array of as
    // many elements, element by element.
    Vec2 GetVec2(const std::string& name) override;
    Vec3 GetVec3(const std::string& name) override;
    Vec4 GetVec4(const std::string& name) override;
    Mat3 GetMat3(const std::string& name) override;
    Mat4 GetMat4(const std::string& name) override;

    virtual void BindTextureUnits();
    virtual void BindAttributes();

protected:
    // Whether a sampler of that GL type gets a texture unit.
    virtual bool TakesTextureUnit(uint32_t type);
    // Opens the file and reads the stage texts; false when it cannot be opened.
    bool ReadFile(int32_t stagecount, bool boxrepeats);
    // Prints the reader's line for a stage that failed to compile and drops the program.
    void ReportStageFailure(int32_t stage);
    // Links the stages read when there is a vertex stage; otherwise, or when that fails, no
    // program is left.
    void LinkRead();
    // Deletes the program, if any, where it is safe to (see the definition).
    void DeleteProgram();
    // Notes the GL-current context as one that made or drew the program.
    void NoteContext();
    // Releases every uniform record and empties the built-in slots that point at them.
    void ClearUniforms();
    // The table entry of exactly that name, or null.
    Uniform* Find(const std::string& name);
    // Reads count floats of the uniform, from its own type or a float array of count elements.
    bool ReadFloats(const std::string& name, uint32_t type, float* values, int32_t count);
    // The driver's name in the section headers.
    std::string GetDriverName();
};

} // namespace Tandrevel
