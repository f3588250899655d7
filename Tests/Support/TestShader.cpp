/*
 * Loads a shader's stage sources from its asset file and stops there, with Copy reading the same
 * path again.
 */
#include "TestShader.h"

#include "opengl/OpenGL2Shader.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

#include <memory>

namespace Tandrevel
{

bool TestShader::Reload(int32_t)
{
    Reset();
    std::unique_ptr<Stream, Object::Releaser> stream(FileSystem::ReadAssetFile(path));
    if (!stream)
        return false;
    OpenGL2Shader::ReadSections(stream.get(), "OpenGL4", StageCount, false, sources);
    return true;
}

Asset* TestShader::Copy()
{
    auto* copy = new TestShader;
    // Both fields must be set before Reload, which opens the path.
    copy->driver = driver;
    copy->path = path;
    copy->Reload(0);
    return copy;
}

} // namespace Tandrevel
