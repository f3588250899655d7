#include "opengl/OpenGL2Material.h"

#include "assets/Shader.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "graphics/Blend.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"
#include "opengl/Uniform.h"
#include "platform/System.h"

#include <GL/glew.h>

namespace Tandrevel
{

Asset* OpenGL2Material::Copy()
{
    auto* copy = new OpenGL2Material;
    CopyInto(copy);
    return copy;
}

namespace
{

// The editor replacement shaders by render mode (0 wireframe, 1 solid, 2 textured).
struct Replacement
{
    int32_t entry;
    const char* path;
};
constexpr Replacement Replacements[3] = {{GraphicsDriver::WireframeShader, "Shaders/Editor/wireframe.shader"},
                                         {GraphicsDriver::SolidShader, "Shaders/Editor/solid.shader"},
                                         {GraphicsDriver::TexturedShader, "Shaders/Editor/textured.shader"}};

// The GLSL type of the uniform that a named value's setter writes, and the value's kind in
// words; type 0 for the kinds that send nothing.
struct ValueUniform
{
    uint32_t type;
    const char* kind;
};

ValueUniform UniformForValue(int32_t valuetype)
{
    switch (valuetype)
    {
    case MaterialValue::Float:
        return {GL_FLOAT, "a float"};
    case MaterialValue::Vec2Type:
        return {GL_FLOAT_VEC2, "a vec2"};
    case MaterialValue::Vec3Type:
        return {GL_FLOAT_VEC3, "a vec3"};
    case MaterialValue::Vec4Type:
        return {GL_FLOAT_VEC4, "a vec4"};
    case MaterialValue::Mat4Type:
        return {GL_FLOAT_MAT4, "a mat4"};
    default:
        return {0, ""};
    }
}

// The pass that a shader index draws, in words.
const char* PassName(int32_t shaderindex)
{
    switch (shaderindex)
    {
    case 0:
        return "normal";
    case 1:
        return "shadow";
    default:
        return "third";
    }
}

} // namespace

bool OpenGL2Material::Fits(const MaterialValue& value, Shader* shader, int32_t shaderindex)
{
    const ValueUniform wanted = UniformForValue(value.type);
    if (wanted.type == 0)
        return false;
    // An array is found by its "[0]" entry too: a single value does not fit it.
    Uniform* uniform = shader->GetUniform(value.name);
    if (!uniform)
        return false;
    if (uniform->type == wanted.type && uniform->size == 1)
        return true;
    if (mismatches.insert({value.name, shaderindex, shader->GetPath()}).second)
        System::Print("Warning: Material \"" + path + "\" value \"" + value.name + "\" is " + wanted.kind +
                      ", which does not match its declaration in the " + PassName(shaderindex) +
                      " pass's shader \"" + shader->GetPath() + "\"; it is not sent to that shader.");
    return false;
}

Shader* OpenGL2Material::ChooseShader(GraphicsDriver* graphics, int32_t shaderindex)
{
    Shader* shader = shaderindex >= 0 && shaderindex < 3 ? shaders[shaderindex] : nullptr;
    if (!alwaysuseshader && Camera::current)
    {
        int32_t mode = Camera::current->GetRenderMode();
        if (mode == 2 && !textures[0])
            mode = 1;
        if (mode >= 0 && mode <= 2)
        {
            const Replacement& replacement = Replacements[mode];
            Shader*& entry = graphics->builtinshaders[replacement.entry];
            if (!entry)
                entry = Shader::Load(replacement.path);
            shader = entry;
            if (mode != 0)
                Debug::Assert(shader != nullptr, "Assert failed.");
        }
    }
    if (!shader)
        shader = shaderindex == 1 ? graphics->GetShadowShader() : graphics->GetDefaultShader();
    return shader;
}

void OpenGL2Material::Enable(int32_t mode, int32_t shaderindex)
{
    GraphicsDriver* graphics = GetGraphicsDriver();
    Shader* shader = ChooseShader(graphics, shaderindex);
    if (shader)
    {
        OpenGL::CheckError();
        Shader::SetCurrent(shader);
        shader->Enable();
        shader->SetVec4("materialcolordiffuse", colors[Diffuse]);
        shader->SetVec4("materialcolorspecular", colors[Specular]);
        shader->SetMat4("materialmappingmatrix", mappingmatrix);
        // After the built-in values, so that a named value of the same name wins. A name the
        // program does not declare is passed over silently, one it declares otherwise with a
        // warning: the editor, default and shadow shaders are not the author's to match.
        for (auto& entry : values)
            if (Fits(entry.second, shader, shaderindex))
                entry.second.Apply(shader);
    }
    else
    {
        // The program of whatever drew before must not draw this material's surfaces.
        graphics->SetShader(nullptr);
    }
    OpenGL::CheckError();
    if (shader)
        for (int32_t unit = 0; unit < TextureSlots; ++unit)
            if (textures[unit] && shader->textureslots[unit])
                textures[unit]->Bind(unit);
    // The default model shader samples texture 0 as albedo: without one it would show whatever
    // an earlier material left in unit 0.
    if (shader && shader == graphics->defaultshader && !textures[0] && shader->textureslots[0])
        if (Texture* white = graphics->GetWhiteTexture())
            white->Bind(0);
    OpenGL::CheckError();
    graphics->SetBlendMode(blendmode);
    OpenGL::CheckError();
    if (!depthtestmode)
        glDisable(GL_DEPTH_TEST);
    if (!depthmaskmode)
        glDepthMask(GL_FALSE);
    if (!backfacecullmode)
        glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    OpenGL::CheckError();
    switch (blendmode)
    {
    case Blend::Solid:
        break;
    case Blend::Alpha:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case Blend::Shade:
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        break;
    case Blend::Light:
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case Blend::Mod2X:
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        break;
    default:
        glEnable(GL_BLEND);
        glDisable(GL_BLEND);
        break;
    }
    Material::Enable(mode, shaderindex);
    OpenGL::CheckError();
}

void OpenGL2Material::Disable()
{
    OpenGL::CheckError();
    glDisable(GL_POLYGON_OFFSET_FILL);
    OpenGL::CheckError();
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        graphics->SetBlendMode(blendmode);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
    OpenGL::CheckError();
}

} // namespace Tandrevel
