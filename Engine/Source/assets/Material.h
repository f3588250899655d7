#pragma once

#include "assets/MaterialValue.h"
#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "scene/Asset.h"

#include <cstdint>
#include <map>
#include <string>

namespace Tandrevel
{

class GraphicsDriver;
class Shader;
class Stream;
class Texture;

// How a surface is drawn: textures in 32 numbered slots, three colours, a blend mode, render
// switches (depth test and writes, back-face culling, shadows, depth sorting), a lighting and a
// decal mode, a mapping scale and named shader values. Materials are read from the material file
// (lines of a key, "=" and a value) and shared through the graphics driver's asset map; the
// driver's own class applies them for drawing.
class Material : public Asset
{
public:
    // Colour indices.
    static constexpr int32_t Diffuse = 0;
    static constexpr int32_t Specular = 1;
    static constexpr int32_t TextureSlots = 32;

    Vec4 colors[3] = {Vec4(1.0f, 1.0f, 1.0f, 1.0f), Vec4(0.5f, 0.5f, 0.5f, 0.5f), Vec4(0.0f, 0.0f, 0.0f, 0.0f)};
    int32_t blendmode = 0;
    // Stored and copied; nothing draws by it.
    int32_t mode = 2;
    bool shadowmode = true;
    bool backfacecullmode = true;
    bool depthtestmode = true;
    bool sortmode = false;
    bool depthmaskmode = true;
    int32_t lightingmode;
    // 0 the normal pass, 1 the shadow pass, 2 a third slot.
    Shader* shaders[3] = {nullptr, nullptr, nullptr};
    std::map<std::string, MaterialValue> values;
    Texture* textures[TextureSlots] = {};
    bool linesmoothing = false;
    // Polygon mode of the material's surfaces: 1 points, 2 lines, 4 filled; 0 or less the camera's.
    int32_t drawmode = -1;
    int32_t texturemode = -1;
    bool alphamask = false;
    // Keeps the material's shader under the cameras' editor draw modes.
    bool alwaysuseshader = false;
    // Brush faces with this material are dropped when static brushes are merged.
    bool caulk = false;
    Vec3 mappingscale = Vec3(1.0f, 1.0f, 1.0f);
    Mat4 mappingmatrix;
    int32_t decalmode = 0;

    // An empty, uncached material of the current driver; null without one.
    static Material* Create();
    // The cached loader. A path that is not a material file loads as a texture, and the result
    // is a new material with it in slot 0.
    static Material* Load(const std::string& path, int32_t flags = 0, uint64_t itemid = 0);
    // The material for a texture that a model names: the material-lookup callback, then the
    // texture's name beside it and in the current folder, then the name without its suffix.
    static Material* LoadForTexture(const std::string& texturepath, int32_t flags = 0);

    Material();
    ~Material() noexcept(false) override;

    int32_t GetClass() override;
    std::string GetClassName() override;
    bool Reload(int32_t flags) override;
    // Colours, blend mode, shadow mode, mode, textures and named values back to the defaults;
    // the other switches keep their values, so a reloaded file that omits them keeps them.
    void Reset() override;

    virtual Vec3 GetMappingScale();
    virtual void SetMappingScale(float x, float y, float z);
    virtual int32_t GetTextureWidth();
    virtual int32_t GetTextureHeight();
    virtual int32_t GetTextureDepth();
    virtual void SetMode(int32_t mode);
    virtual int32_t GetMode();
    virtual void SetFloat(const std::string& name, float value);
    virtual void SetVec2(const std::string& name, const Vec2& value);
    virtual void SetVec2(const std::string& name, float x, float y);
    virtual void SetVec3(const std::string& name, const Vec3& value);
    virtual void SetVec3(const std::string& name, float x, float y, float z);
    virtual void SetVec4(const std::string& name, const Vec4& value);
    virtual void SetVec4(const std::string& name, float x, float y, float z, float w);
    virtual void SetBlendMode(int32_t mode);
    virtual int32_t GetBlendMode();
    // "Color index out of range." for an index outside 0..2.
    virtual void SetColor(float r, float g, float b, float a, int32_t index = 0);
    // Red, green and blue of the diffuse colour; its alpha stays.
    virtual void SetColor(float r, float g, float b);
    virtual void SetColor(const Vec4& color, int32_t index = 0);
    virtual Vec4 GetColor(int32_t index = 0);
    // Loads the shader into the slot (also none); whether one loaded. "Shader index out of
    // range." for a slot outside 0..2, before anything is loaded.
    virtual bool SetShader(const std::string& path, int32_t index = 0);
    virtual void SetShader(Shader* shader, int32_t index = 0);
    virtual Shader* GetShader(int32_t index = 0);
    // Loads the texture into the slot; whether one loaded. "Texture index out of range." for a
    // slot outside 0..31, before anything is loaded.
    virtual bool SetTexture(const std::string& path, int32_t index = 0);
    virtual void SetTexture(Texture* texture, int32_t index = 0);
    virtual Texture* GetTexture(int32_t index = 0);
    // Makes the material current for drawing; the driver's class does the work.
    virtual void Enable(int32_t mode, int32_t shaderindex);
    // Puts back the render state that every draw starts from.
    virtual void Disable() = 0;
    virtual bool ContainsValue(const std::string& name);
    virtual void SetBackFaceCullMode(bool mode);
    virtual bool GetBackFaceCullMode();
    virtual void SetSortMode(bool mode);
    virtual void SetLightingMode(int32_t mode);
    virtual int32_t GetLightingMode();
    virtual bool GetSortMode();
    virtual void SetDepthTestMode(bool mode);
    virtual bool GetDepthTestMode();
    virtual void SetDepthMaskMode(bool mode);
    virtual bool GetDepthMaskMode();
    virtual void SetShadowMode(bool mode);
    virtual bool GetShadowMode();
    // The value of the name when its type matches, else zero (the identity for a Mat4); an
    // absent name is entered with type 0.
    virtual float GetFloat(const std::string& name);
    virtual Vec2 GetVec2(const std::string& name);
    virtual Vec3 GetVec3(const std::string& name);
    virtual Vec4 GetVec4(const std::string& name);
    virtual Mat3 GetMat3(const std::string& name);
    virtual Mat4 GetMat4(const std::string& name);
    virtual void SetDecalMode(int32_t mode);
    virtual int32_t GetDecalMode();

    GraphicsDriver* GetGraphicsDriver();

protected:
    // What a copy takes: path, driver, both colours, sort, cull, blend and shadow modes, the mode,
    // every shader and every texture (each gaining a reference). Every driver's Copy makes its material
    // through this.
    void CopyInto(Material* copy);

private:
    // Applies one line of the material file.
    void ReadLine(const std::string& line, int32_t flags);
    // Where a texture line's value points.
    std::string TexturePath(const std::string& value);
    // The shader of a "shader" line: its path and Workshop item id resolved, then loaded.
    Shader* LoadShader(const std::string& value, int32_t flags);
    static void CheckShaderIndex(int32_t index);
    void SetValue(const std::string& name, int32_t type, const Vec4& row);
    static void CheckColorIndex(int32_t index);
    static void CheckTextureIndex(int32_t index);
};

} // namespace Tandrevel
