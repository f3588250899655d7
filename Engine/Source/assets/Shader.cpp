/*
 * Loads, caches and feeds shader programs without touching the graphics interface itself. Load
 * turns a path and define prefix into a cache key, asks the current driver for a shared shader and
 * otherwise creates and reloads a new one, remembering failures so that an unchanged bad file is
 * not tried again. After a link, InitializeUniforms looks up the built-in uniforms by name and
 * stores the pointers in slots. UpdateBuiltInUniforms then writes time, target, 2D, world and
 * camera values through those slots, skipping the null ones. The current shader is one static
 * pointer that holds no reference.
 */
#include "assets/Shader.h"

#include "core/Mat3.h"
#include "core/String.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/Uniform.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

namespace Tandrevel
{

Shader* Shader::current = nullptr;

namespace
{

// Names of the built-in slots, indexed by Shader::BuiltIn.
const char* const BuiltInNames[Shader::BuiltInCount] = {
    "currenttime",
    "buffersize",
    "drawmatrix",
    "drawcolor",
    "projectionmatrix",
    "cameramatrix",
    "projectioncameramatrix",
    // Thirteen letters: a program that spells it with the leading "c" gets no draw mode.
    "ameradrawmode",
    "cameraprojectionmode",
    "lighting_ambient",
    "cameraposition",
    "camerarange",
    "camerazoom",
    "cameratheta",
    "prevprojectioncameramatrix",
    "camerainversematrix",
    "cameranormalmatrix",
    "camerainversenormalmatrix",
    "entitymatrix",
    "ambientlight",
    "projectedshadowmappingmatrix",
    "isbackbuffer",
    "tessstrength",
    "lightrange",
    "lightingconeanglescos",
    "lightdirection",
    "lightposition",
    "lightcolor",
    "lightspecular",
};

// The lookup order of the single slots that come after the texture units; the clip planes
// close the lookup.
const Shader::BuiltIn LookupOrder[] = {
    Shader::IsBackBuffer,
    Shader::EntityMatrix,
    Shader::CurrentTime,
    Shader::BufferSize,
    Shader::DrawMatrix,
    Shader::DrawColor,
    Shader::ProjectionMatrix,
    Shader::CameraMatrix,
    Shader::ProjectionCameraMatrix,
    Shader::CameraDrawMode,
    Shader::CameraProjectionMode,
    Shader::LightingAmbient,
    Shader::CameraPosition,
    Shader::CameraRange,
    Shader::CameraZoom,
    Shader::CameraTheta,
    Shader::PrevProjectionCameraMatrix,
    Shader::CameraInverseMatrix,
    Shader::CameraNormalMatrix,
    Shader::CameraInverseNormalMatrix,
    Shader::LightRange,
    Shader::LightingConeAnglesCos,
    Shader::LightDirection,
    Shader::LightPosition,
    Shader::LightColor,
    Shader::LightSpecular,
    Shader::AmbientLight,
    Shader::ProjectedShadowMappingMatrix,
    Shader::TessStrength,
};

} // namespace

// The object comes from the driver's own CreateShader, so its class fits the graphics interface in
// use. It has no path and no cache entry; Load sets those up for file shaders.
Shader* Shader::Create()
{
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    return driver ? driver->CreateShader() : nullptr;
}

Shader* Shader::Load(const std::string& path, int32_t flags, const std::string& defines, uint64_t workshopitem)
{
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    if (!driver)
        return nullptr;
    // A caller that names no item inherits the one the interpreter is running, but just when the
    // file exists inside that item. Otherwise workshopitem stays 0 and the path is resolved as an
    // ordinary file.
    if (workshopitem == 0 && Interpreter::currentworkshopitem != 0 &&
        FileSystem::GetFileType(path, Interpreter::currentworkshopitem) == FileSystem::File)
        workshopitem = Interpreter::currentworkshopitem;
    std::string name = workshopitem != 0 ? FileSystem::StripDir(path) : FileSystem::RealPath(path);
    std::string key = String::Lower(name);
    // The prefix is part of the identity: the same file with two different prefixes gives two
    // keys, and so two shaders. The item number is passed beside the key, which keeps equal names
    // in two items apart.
    if (!defines.empty())
        key += "|" + defines;

    // The key is looked up exactly as it is entered: a define prefix is case-sensitive GLSL.
    if (!(flags & Unmanaged))
    {
        if (Shader* cached = driver->FindCached<Shader>(key, workshopitem))
        {
            // The new user gets a reference of its own, to be given back with Release.
            cached->AddRef();
            return cached;
        }
    }

    // Unmanaged loads stay out of the cache, and CreateNew wants a shader even from a bad file, so
    // neither consults or records earlier failures.
    const bool remembered = !(flags & (Unmanaged | CreateNew));
    // Type, size and time together stand for the state of the file. Editing it changes the size or
    // time, so the comparison below fails and the load is tried again.
    const std::array<int32_t, 3> file = {FileSystem::GetFileType(name), FileSystem::GetFileSize(name),
                                         FileSystem::GetFileTime(name)};
    // The same failure with the same file state returns null at once, without a second compile or
    // a second message.
    if (auto failed = driver->failedshaders.find({workshopitem, key});
        remembered && failed != driver->failedshaders.end() && failed->second == file)
        return nullptr;

    // A driver that makes no shaders (the tests' one) gives none, without a message.
    Shader* shader = driver->CreateShader();
    if (!shader)
        return nullptr;
    // Reload is handed nothing but the flags, so the item, path and defines must be in the shader
    // before it runs.
    shader->workshopitem = workshopitem;
    shader->path = name;
    shader->cachekey = key;
    shader->driver = driver;
    shader->defines = defines;
    // With CreateNew a failed Reload still yields the shader, which the caller can then fill
    // through SetSource.
    if (shader->Reload(flags) || (flags & CreateNew))
    {
        if (!(flags & Unmanaged))
        {
            // Entered under the same key that FindCached looks up. A record of an earlier failure
            // goes at the same time, since the key now has a working or deliberately empty shader.
            driver->AddAsset(shader, key);
            driver->failedshaders.erase({workshopitem, key});
        }
        return shader;
    }
    System::Print("Error: Failed to load shader \"" + name + "\"");
    if (remembered)
        driver->failedshaders[{workshopitem, key}] = file;
    // The destructor prints a message for a shader that has a path; emptying it first keeps a
    // failed load from also announcing a deletion.
    shader->path = "";
    shader->Release();
    return nullptr;
}

Shader* Shader::GetCurrent()
{
    return current;
}

void Shader::SetCurrent(Shader* shader)
{
    current = shader;
}

// Reset is called with its class name because no derived part exists yet while this constructor
// runs.
Shader::Shader()
{
    classcode = ShaderClass;
    Shader::Reset();
}

Shader::~Shader() noexcept(false)
{
    if (!path.empty())
        System::Print("Deleting shader \"" + path + "\"");
    // The static pointer holds no reference, so it must be dropped here or GetCurrent would hand
    // out a destroyed shader.
    if (current == this)
        current = nullptr;
}

std::string Shader::GetClassName()
{
    return "Shader";
}

// Sources, log and defines are left alone, so a reload can go on using the define prefix it was
// created with.
void Shader::Reset()
{
    bonematrices = false;
    instancing = true;
    ClearBuiltInSlots();
}

void Shader::ClearBuiltInSlots()
{
    for (Uniform*& slot : builtins)
        slot = nullptr;
    for (Uniform*& slot : textureslots)
        slot = nullptr;
    for (Uniform*& slot : clipplaneslots)
        slot = nullptr;
}

std::string Shader::GetLog()
{
    return log;
}

bool Shader::SetFloat(const std::string& name, float& value, int32_t count)
{
    // Passing the address selects the pointer overload. Passing the value with a count would pick
    // this method again and recurse.
    return count > 0 && SetFloat(name, &value, 1);
}

bool Shader::SetVec2(const std::string&, float&, int32_t)
{
    return false;
}

bool Shader::SetVec3(const std::string&, float&, int32_t)
{
    return false;
}

bool Shader::SetVec4(const std::string&, float&, int32_t)
{
    return false;
}

// GetUniform gives null for names the program lacks, and the null is stored as it is. A new
// BuiltIn value needs an entry in both BuiltInNames, at its enum position, and LookupOrder;
// without the latter its slot stays null.
void Shader::InitializeUniforms()
{
    for (int32_t i = 0; i < TextureSlotCount; ++i)
        textureslots[i] = GetUniform("texture" + std::to_string(i));
    for (BuiltIn slot : LookupOrder)
        builtins[slot] = GetUniform(BuiltInNames[slot]);
    for (int32_t i = 0; i < ClipPlaneCount; ++i)
        clipplaneslots[i] = GetUniform("clipplane" + std::to_string(i));
}

void Shader::SetSource(const std::string& source, int32_t stage)
{
    if (ValidStage(stage))
        sources[stage] = source;
}

std::string Shader::GetSource(int32_t stage)
{
    return ValidStage(stage) ? sources[stage] : std::string();
}

GraphicsDriver* Shader::GetDriver()
{
    // The cast is unchecked: whatever is stored in driver has to be a GraphicsDriver, as Load
    // stores it.
    return static_cast<GraphicsDriver*>(driver);
}

// Slots for the entity matrix, the projected shadow matrix, the single-light values and the
// texture units are not written here, although InitializeUniforms fills them.
void Shader::UpdateBuiltInUniforms()
{
    current = this;
    GraphicsDriver* owner = GetDriver();
    Buffer* target = Buffer::GetCurrent();

    if (Uniform* uniform = builtins[CurrentTime])
        uniform->SetFloat(float(Time::GetCurrent()));
    // Without a target there is no size to send: the rest of the engine always has one while
    // drawing.
    if (Uniform* uniform = builtins[BufferSize]; uniform && target)
        uniform->SetVec2(Vec2(float(target->GetWidth()), float(target->GetHeight())));
    if (Uniform* uniform = builtins[DrawMatrix]; uniform && owner)
        uniform->SetMat4(owner->drawmatrix);
    // The 2D colour is taken from the current driver, while the 2D matrices come from the driver
    // that made the shader.
    if (Uniform* uniform = builtins[DrawColor]; uniform && GraphicsDriver::current)
        uniform->SetVec4(GraphicsDriver::current->color);
    if (Uniform* uniform = builtins[ProjectionMatrix]; uniform && owner)
        uniform->SetMat4(owner->projectionmatrix);
    if (Uniform* uniform = builtins[IsBackBuffer]; uniform && target)
        uniform->SetInt(target->isbackbuffer ? 1 : 0);
    if (owner)
        for (int32_t i = 0; i < ClipPlaneCount; ++i)
            if (Uniform* uniform = clipplaneslots[i])
                uniform->SetVec4(owner->clipplanes[i]);

    Camera* camera = Camera::current;
    // AmbientLight follows the current world; LightingAmbient further down follows the camera's
    // world, which may be a different one.
    if (World* world = World::GetCurrent())
    {
        if (Uniform* uniform = builtins[AmbientLight])
            uniform->SetVec4(world->ambientlight);
        // An orthographic view is flat: nothing to tessellate for.
        if (Uniform* uniform = builtins[TessStrength])
            uniform->SetFloat(camera && camera->projectionmode == Camera::Orthographic ? 0.0f
                                                                                      : world->tessellationquality);
    }

    if (!camera)
    {
        // The driver's projection-camera matrix, which a camera frame sets.
        if (Uniform* uniform = builtins[ProjectionCameraMatrix]; uniform && owner)
            uniform->SetMat4(owner->projectioncameramatrix);
        // The remaining slots need a camera. Without one they are not written at all.
        return;
    }
    if (Uniform* uniform = builtins[ProjectionCameraMatrix])
        uniform->SetMat4(camera->projectioncameramatrix);
    // Row 3 of a matrix holds its translation, which for the camera is its position.
    if (Uniform* uniform = builtins[CameraPosition])
        uniform->SetVec3(camera->mat.rows[3].xyz());
    if (Uniform* uniform = builtins[CameraDrawMode])
        uniform->SetInt(camera->drawmode);
    if (Uniform* uniform = builtins[CameraProjectionMode])
        uniform->SetInt(camera->projectionmode);
    if (Uniform* uniform = builtins[LightingAmbient]; uniform && camera->world)
        uniform->SetVec4(camera->world->ambientlight);
    if (Uniform* uniform = builtins[CameraRange])
        uniform->SetVec2(camera->range);
    if (Uniform* uniform = builtins[CameraZoom])
        uniform->SetFloat(camera->zoom);
    if (Uniform* uniform = builtins[CameraTheta])
        uniform->SetFloat(camera->fovfactor);
    if (Uniform* uniform = builtins[CameraMatrix])
        uniform->SetMat4(camera->mat);
    if (Uniform* uniform = builtins[PrevProjectionCameraMatrix])
        uniform->SetMat4(camera->previousprojectioncameramatrix);
    // The inverse is costly, so it is computed once for both slots and just when at least one of
    // them exists.
    const bool inverse = builtins[CameraInverseMatrix] || builtins[CameraInverseNormalMatrix];
    const Mat4 inverted = inverse ? camera->mat.Inverse() : Mat4();
    if (Uniform* uniform = builtins[CameraInverseMatrix])
        uniform->SetMat4(inverted);
    if (Uniform* uniform = builtins[CameraNormalMatrix])
        uniform->SetMat3(Mat3(camera->mat));
    if (Uniform* uniform = builtins[CameraInverseNormalMatrix])
        uniform->SetMat3(Mat3(inverted));
}

} // namespace Tandrevel
