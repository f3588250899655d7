#include "AssetTest.h"
#include "EngineError.h"
#include "PrintCapture.h"
#include "assets/Material.h"
#include "assets/Shader.h"

namespace Tandrevel
{

using MaterialShaderTest = AssetTest;

// The test driver makes no shaders: shader lines and slots stay empty, without a message.
TEST_F(MaterialShaderTest, ShaderSlotsOnADriverWithoutShaders)
{
    Material* material = Material::Create();
    {
        PrintCapture capture;
        EXPECT_FALSE(material->SetShader("Shaders/none.shader", 1));
        EXPECT_EQ(material->GetShader(1), nullptr);
    }
    EXPECT_EQ(EngineError([&] { material->SetShader("Shaders/none.shader", 3); }), "Error: Shader index out of range.");
    EXPECT_EQ(EngineError([&] { material->GetShader(-1); }), "Error: Shader index out of range.");
    material->Release();
}

} // namespace Tandrevel
