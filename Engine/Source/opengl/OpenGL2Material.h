#pragma once

#include "assets/Material.h"

#include <set>
#include <string>
#include <tuple>

namespace Tandrevel
{

// The OpenGL drivers' material. Enable makes its shader current (or the camera's editor
// replacement, or the driver's default), feeds it the material's colours, mapping matrix and
// named values, binds the textures the shader samples and switches off what the material turns
// off; Disable puts back the GL state that every draw starts from. A named value that the chosen
// shader declares with another type or size is passed over, with one warning per name, pass and
// shader: another pass's shader may still take it.
class OpenGL2Material : public Material
{
public:
    Asset* Copy() override;
    // The first argument is unused; shaderindex 0 is the normal pass, 1 the shadow pass.
    void Enable(int32_t mode, int32_t shaderindex) override;
    void Disable() override;
    // The shader the pass draws with under the current camera's render mode, as Enable makes it
    // current; null when none can be had.
    Shader* ChooseShader(GraphicsDriver* graphics, int32_t shaderindex);

private:
    // Whether the named value fits the shader's uniform of its name; a mismatch is warned about
    // the first time the pass's shader meets it, since Enable meets it again at every draw.
    bool Fits(const MaterialValue& value, Shader* shader, int32_t shaderindex);

    // The value names, passes and shader paths already warned about.
    std::set<std::tuple<std::string, int32_t, std::string>> mismatches;
};

} // namespace Tandrevel
