#pragma once

#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "scene/Asset.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class GraphicsDriver;
class Uniform;

// The GPU program asset, independent of the graphics interface: up to five GLSL stage texts,
// an optional define prefix, the log of the last compile or link, two capability flags and the
// built-in uniform slots: direct pointers to the uniforms of the linked program that the engine
// feeds itself on every Enable (time, target size, 2D state, matrices, clip planes, texture
// units). Loaded through the driver's asset map, so the users of one file and define prefix
// share one shader. The OpenGL classes compile, link and implement the typed uniform access.
class Shader : public Asset
{
public:
    // Stage indices.
    static constexpr int32_t Vertex = 0;
    static constexpr int32_t Fragment = 1;
    static constexpr int32_t Geometry = 2;
    static constexpr int32_t Evaluation = 3;
    static constexpr int32_t Control = 4;
    static constexpr int32_t StageCount = 5;
    // Whether stage is one of the stage indices: others are ignored.
    static bool ValidStage(int32_t stage) { return stage >= 0 && stage < StageCount; }

    // Built-in uniforms that are not texture units or clip planes, in the order of their slots.
    enum BuiltIn : int32_t
    {
        CurrentTime,
        BufferSize,
        DrawMatrix,
        DrawColor,
        ProjectionMatrix,
        CameraMatrix,
        ProjectionCameraMatrix,
        CameraDrawMode,
        CameraProjectionMode,
        LightingAmbient,
        CameraPosition,
        CameraRange,
        CameraZoom,
        CameraTheta,
        PrevProjectionCameraMatrix,
        CameraInverseMatrix,
        CameraNormalMatrix,
        CameraInverseNormalMatrix,
        EntityMatrix,
        AmbientLight,
        ProjectedShadowMappingMatrix,
        IsBackBuffer,
        TessStrength,
        LightRange,
        LightingConeAnglesCos,
        LightDirection,
        LightPosition,
        LightColor,
        LightSpecular,
        BuiltInCount
    };
    static constexpr int32_t TextureSlotCount = 32;
    static constexpr int32_t ClipPlaneCount = 6;

    std::string sources[StageCount];
    // The compiler log of the last failed stage, or the log of the last link.
    std::string log;
    // Whole "#define" lines spliced into every stage; part of the cache key. Reset keeps it.
    std::string defines;
    // The program declares the "bonematrices" block; it may be drawn instanced.
    bool bonematrices = false;
    bool instancing = true;
    // Uniforms of the linked program (null where it has none); the OpenGL class owns them.
    Uniform* builtins[BuiltInCount] = {};
    Uniform* textureslots[TextureSlotCount] = {};
    Uniform* clipplaneslots[ClipPlaneCount] = {};

    // An empty shader of the current driver's class; null without a driver.
    static Shader* Create();
    // The shader of the file and define prefix, read on first use; the caller owns one
    // reference. Null, after printing why, when the file cannot be read (unless CreateNew).
    static Shader* Load(const std::string& path, int32_t flags = 0, const std::string& defines = "",
                        uint64_t workshopitem = 0);
    // The shader enabled last; null after SetShader(null) or its destruction.
    static Shader* GetCurrent();
    // Names the shader about to be enabled (or none) without enabling it.
    static void SetCurrent(Shader* shader);

    Shader();
    ~Shader() noexcept(false) override;

    std::string GetClassName() override;
    // Flags and built-in slots back to their empty values.
    void Reset() override;

    virtual std::string GetLog();
    // The uniform of that name (or the name with "[0]"); null when the program has none.
    virtual Uniform* GetUniform(const std::string& name) = 0;
    // Fills the built-in slots; called once per successful link.
    virtual void InitializeUniforms();
    // Makes the program current and feeds the built-in uniforms.
    virtual void Enable() = 0;
    // Unbinds the program; the current shader stays.
    virtual void Disable() = 0;
    virtual bool Compile(int32_t stage) = 0;
    virtual bool Link() = 0;
    // A stage outside 0 to 4 is ignored ("" for GetSource).
    virtual void SetSource(const std::string& source, int32_t stage);
    virtual std::string GetSource(int32_t stage);
    virtual bool SetInt(const std::string& name, int32_t value) = 0;
    virtual bool SetFloat(const std::string& name, const float* values, int32_t count) = 0;
    virtual bool SetFloat(const std::string& name, float value) = 0;
    virtual bool SetVec2(const std::string& name, const float* values, int32_t count) = 0;
    virtual bool SetVec2(const std::string& name, const Vec2& value) = 0;
    virtual bool SetVec3(const std::string& name, const float* values, int32_t count) = 0;
    virtual bool SetVec3(const std::string& name, const Vec3& value) = 0;
    virtual bool SetVec4(const std::string& name, const float* values, int32_t count) = 0;
    virtual bool SetVec4(const std::string& name, const Vec4& value) = 0;
    virtual bool SetMat3(const std::string& name, const Mat3& value) = 0;
    virtual bool SetMat4(const std::string& name, const float* values, int32_t count) = 0;
    virtual bool SetMat4(const std::string& name, const Mat4& value) = 0;
    virtual int32_t GetInt(const std::string& name) = 0;
    virtual float GetFloat(const std::string& name) = 0;
    virtual Vec2 GetVec2(const std::string& name) = 0;
    virtual Vec3 GetVec3(const std::string& name) = 0;
    virtual Vec4 GetVec4(const std::string& name) = 0;
    virtual Mat3 GetMat3(const std::string& name) = 0;
    virtual Mat4 GetMat4(const std::string& name) = 0;
    // The script API's array forms, whose array is the one float a script passes: SetFloat writes
    // one element (a count above 1 counts as 1; 0 or less writes nothing and gives false); a vector
    // cannot be filled from one float, so the vector forms write nothing and give false.
    bool SetFloat(const std::string& name, float& value, int32_t count);
    bool SetVec2(const std::string& name, float& value, int32_t count);
    bool SetVec3(const std::string& name, float& value, int32_t count);
    bool SetVec4(const std::string& name, float& value, int32_t count);

    // Makes this the current shader and writes the built-in values whose slots are filled.
    void UpdateBuiltInUniforms();
    // The driver that made the shader.
    GraphicsDriver* GetDriver();

protected:
    // Empties every built-in slot (the uniforms they point at are about to go).
    void ClearBuiltInSlots();

private:
    static Shader* current;
};

} // namespace Tandrevel
