/*
 * Loads surface materials from files or textures, shares them through the graphics driver's asset
 * map, and holds the settings they are drawn with. Load finds or makes the material, then Reload
 * clears it and feeds the file line by line to ReadLine, which writes plain settings straight into
 * fields and sends paths through TexturePath and LoadShader. Textures and shaders are reference
 * counted, and their slots change only in the pointer forms of SetTexture and SetShader, so each
 * filled slot owns exactly one reference. Every object needs its driver set right after creation,
 * as Create and Load do, because Reload reaches the driver through it.
 */
#include "assets/Material.h"

#include "assets/Shader.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "core/String.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"

namespace Tandrevel
{

namespace
{

// The index under which LoadForTexture asks System for its material-lookup callback.
constexpr int32_t MaterialCallback = 4;
// Texture name endings that a model's texture may carry beyond its material's name, in the order
// they are tried.
const char* const Suffixes[] = {"_diffuse", "diffuse", "_diff", "diff", "-d",    "_dot3",
                                "dot3",     "_normal", "_norm", "norm", "_bump", "bump"};

bool StartsWith(const std::string& text, const std::string& start)
{
    // A text shorter than the start compares unequal, so no length check is needed before the
    // call.
    return text.compare(0, start.size(), start) == 0;
}

// Whether a file lies at the path, loose or in a mounted package.
bool FileExists(const std::string& path)
{
    return FileSystem::GetFileType(path) == FileSystem::File;
}

} // namespace

Material* Material::Create()
{
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    // Material leaves Disable pure virtual, so the object has to come from the driver, which makes
    // its own subclass.
    Material* material = graphics->CreateMaterial();
    if (material)
        material->driver = graphics;
    return material;
}

// Returns a reference that the caller must release, whether the material is new or cached.
// CreateNew keeps a material whose file could not be read; Unmanaged skips both the cache lookup
// and the registration.
Material* Material::Load(const std::string& path, int32_t flags, uint64_t itemid)
{
    if (path.empty())
        return nullptr;
    std::string fullpath = FileSystem::RealPath(path);
    // The lower-case key lets paths that differ only in case share one material, while the path
    // kept for reading the file retains its case.
    std::string key = String::Lower(fullpath);
    if (String::Lower(FileSystem::ExtractExt(path)) != "mat")
    {
        // A texture that loads ends the search here with a material that has no path and is not
        // cached. When no texture loads, the path goes on to be read as a material file despite
        // its extension.
        if (Texture* texture = Texture::Load(path, 0, itemid))
        {
            Material* material = Create();
            if (material)
                material->SetTexture(texture, 0);
            // SetTexture took a reference for the slot, so the one that Texture::Load gave is
            // returned here; without this the texture would outlive its material.
            texture->Release();
            return material;
        }
    }
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    if (!(flags & Unmanaged))
    {
        if (Material* cached = graphics->FindCached<Material>(key, itemid))
        {
            // The cached object gains a reference for this caller, so that callers can release it
            // independently of each other.
            cached->AddRef();
            return cached;
        }
    }
    System::Print("Loading material \"" + fullpath + "\"...");
    Material* material = graphics->CreateMaterial();
    if (!material)
        return nullptr;
    material->path = fullpath;
    material->workshopitem = itemid;
    material->driver = graphics;
    // Reload is the left operand, so the file is read even with CreateNew; the flag only decides
    // whether a failure discards the material.
    if (!material->Reload(flags) && !(flags & CreateNew))
    {
        System::Print("Error: Failed to load material \"" + fullpath + "\".");
        // The destructor prints its deletion line only for a material with a path, so clearing it
        // keeps a failed load from reporting one.
        material->path.clear();
        material->Release();
        return nullptr;
    }
    // Registered after the read, so a discarded material never enters the map. One kept by
    // CreateNew does enter it, and later loads of the same key get it without trying the file
    // again.
    if (!(flags & Unmanaged))
        graphics->AddAsset(material, key);
    return material;
}

// For "textures/brick_diffuse.tex" this tries "textures/brick_diffuse.mat", then
// "brick_diffuse.mat", then "textures/brick.mat", after the callback has had its chance. Null
// means that no candidate exists or that the chosen one failed to load.
Material* Material::LoadForTexture(const std::string& texturepath, int32_t flags)
{
    std::string name = FileSystem::StripAll(texturepath);
    std::string dir = FileSystem::ExtractDir(texturepath);
    if (System::CallbackFunction callback = System::GetCallback(MaterialCallback))
    {
        const char* found = callback(texturepath.c_str());
        // A non-empty answer is final: if that material fails to load, the result is null and the
        // file search below does not run. A null or empty answer falls through to the search.
        if (found && *found)
            return Load(found, flags);
    }
    if (!dir.empty() && FileExists(dir + "/" + name + ".mat"))
        return Load(dir + "/" + name + ".mat", flags);
    if (FileExists(name + ".mat"))
        return Load(name + ".mat", flags);
    // At most one ending is cut, and the match is case-sensitive. The table must keep "_diffuse"
    // ahead of "diffuse": the other way round, "brick_diffuse" would become "brick_" and its
    // material would be missed.
    for (const char* suffix : Suffixes)
    {
        std::string ending = suffix;
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
        {
            name.erase(name.size() - ending.size());
            break;
        }
    }
    if (FileExists(dir + "/" + name + ".mat"))
        return Load(dir + "/" + name + ".mat", flags);
    return nullptr;
}

// The header gives lightingmode no initial value, so it has to be set here.
Material::Material() : lightingmode(Light::Dynamic)
{
    classcode = MaterialClass;
}

Material::~Material() noexcept(false)
{
    if (!path.empty())
        System::Print("Deleting material \"" + path + "\"");
    // Virtual calls made from a destructor stay in this class, so this runs Material's own Reset
    // and setters, which release every texture and shader still held.
    Reset();
    Debug::Assert(refcount == 0, "Assert failed.");
}

int32_t Material::GetClass()
{
    return MaterialClass;
}

std::string Material::GetClassName()
{
    return "Material";
}

GraphicsDriver* Material::GetGraphicsDriver()
{
    // The cast is unchecked; it relies on Create, Load and CopyInto storing a graphics driver or
    // null.
    return static_cast<GraphicsDriver*>(driver);
}

void Material::Reset()
{
    colors[Diffuse] = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    colors[Specular] = Vec4(0.5f, 0.5f, 0.5f, 0.5f);
    blendmode = 0;
    // Setting null releases what the slot held. The cast picks the pointer overload rather than
    // the one that takes a path.
    for (int32_t slot = 0; slot < TextureSlots; ++slot)
        SetTexture(static_cast<Texture*>(nullptr), slot);
    // Shaders are dropped too, so after a reload the material has only the shaders that its file
    // names.
    for (int32_t slot = 0; slot < 3; ++slot)
        SetShader(static_cast<Shader*>(nullptr), slot);
    shadowmode = true;
    mode = 0;
    values.clear();
}

void Material::CopyInto(Material* copy)
{
    copy->driver = driver;
    copy->path = path;
    copy->colors[Diffuse] = colors[Diffuse];
    copy->colors[Specular] = colors[Specular];
    copy->sortmode = sortmode;
    copy->backfacecullmode = backfacecullmode;
    copy->blendmode = blendmode;
    copy->mode = mode;
    copy->shadowmode = shadowmode;
    // Goes through SetTexture instead of assigning pointers, so the copy owns a reference for each
    // slot and can release it in its own Reset.
    for (int32_t slot = 0; slot < TextureSlots; ++slot)
        copy->SetTexture(textures[slot], slot);
    for (int32_t slot = 0; slot < 3; ++slot)
        copy->SetShader(shaders[slot], slot);
}

// ---- The material file ----

bool Material::Reload(int32_t flags)
{
    // Clearing comes before the path and file checks, so a failed reload leaves the material at
    // its reset state and not with its former contents.
    Reset();
    if (path.empty())
        return false;
    // Taken before the file is opened, so a change made during the read cannot be recorded as
    // already loaded. It is stored only once the file opens.
    int32_t time = FileSystem::GetFileTime(path);
    Stream* stream = FileSystem::ReadAssetFile(path, workshopitem);
    if (!stream)
        return false;
    filetime = time;
    while (!stream->EOF())
        ReadLine(stream->ReadLine(), flags);
    stream->Release();
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        graphics->CheckError();
    return true;
}

// Blank lines, lines without "=" and unknown keys are passed over without a message, so one bad
// line does not stop the rest of the file.
void Material::ReadLine(const std::string& text, int32_t flags)
{
    std::string line = String::Trim(text);
    if (line.empty())
        return;
    std::vector<std::string> pieces = String::Split(line, "=");
    if (pieces.size() < 2)
        return;
    std::string value = String::Trim(pieces[1]);
    // Tested before any lower-casing, so the prefix must be written in lower case, unlike the
    // other keys.
    if (StartsWith(pieces[0], "user:"))
    {
        // The name is kept exactly as written, case and blanks included.
        std::string name = pieces[0].substr(5);
        std::vector<std::string> parts = String::Split(value, ",");
        float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (parts.empty() || parts.size() > 4)
            return;
        for (size_t i = 0; i < parts.size(); ++i)
            c[i] = String::Float(parts[i]);
        // The number of comma-separated parts picks the type: "user:tint=1,0.5,0" has three and
        // becomes a Vec3. None or more than four were dropped above.
        switch (parts.size())
        {
        case 1:
            SetFloat(name, c[0]);
            break;
        case 2:
            SetVec2(name, c[0], c[1]);
            break;
        case 3:
            SetVec3(name, c[0], c[1], c[2]);
            break;
        default:
            SetVec4(name, c[0], c[1], c[2], c[3]);
            break;
        }
        return;
    }
    std::string key = String::Lower(String::Trim(pieces[0]));
    bool flag = String::Int(value) != 0;
    // "texture5" matches when slot reaches 5 and the line ends there. "texturemode" also passes
    // the prefix test but equals no slot name, so it leaves the loop and is handled by the chain
    // below.
    for (int32_t slot = 0; StartsWith(key, "texture") && slot < TextureSlots; ++slot)
    {
        if (key != "texture" + std::to_string(slot))
            continue;
        std::string texturepath = TexturePath(value);
        if (!(flags & SkipTextures) && !texturepath.empty())
            SetTexture(texturepath, slot);
        return;
    }
    if (key == "shader" || key == "shader1")
    {
        Shader* shader = LoadShader(value, flags);
        // A shader that failed to load arrives as null and empties the slot. Otherwise the slot
        // takes its own reference and the loader's is released just after.
        SetShader(shader, key == "shader" ? 0 : 1);
        if (shader)
            shader->Release();
    }
    else if (key == "drawmode")
        drawmode = String::Int(value);
    else if (key == "decalmode")
        decalmode = String::Int(value);
    else if (key == "alwaysuseshader")
        alwaysuseshader = flag;
    else if (key == "texturemode")
        texturemode = flag ? 1 : 0;
    else if (key == "alphamask")
        alphamask = flag;
    else if (key == "depthmask")
        depthmaskmode = flag;
    else if (key == "blendmode")
        blendmode = String::Int(value);
    else if (key == "castshadows")
        shadowmode = flag;
    else if (key == "zsort")
        sortmode = flag;
    else if (key == "lightingmode")
        lightingmode = String::Int(value);
    else if (key == "depthtest")
        depthtestmode = flag;
    else if (key == "cullbackfaces")
        backfacecullmode = flag;
    else if (key == "diffuse")
        colors[Diffuse] = Vec4(value);
    else if (key == "mappingscale")
        mappingscale = Vec3(value);
    else if (key == "specular")
        colors[Specular] = Vec4(value);
    else if (key == "caulk")
        caulk = flag;
}

std::string Material::TexturePath(const std::string& value)
{
    std::string result = value;
    // With exactly two quotes and more text after the second, only the quoted part is the path: in
    // "a.tex",5 the quotes are at 0 and 6, so five characters from 1 give a.tex. Other forms
    // merely lose their quotes below.
    size_t first = result.find('"');
    size_t second = first == std::string::npos ? first : result.find('"', first + 1);
    if (second != std::string::npos && result.find('"', second + 1) == std::string::npos &&
        second + 1 < result.size())
        result = result.substr(first + 1, second - first - 1);
    result = String::Replace(String::Replace(result, "\"", ""), "\\", "/");
    if (result.size() <= 1)
        return result;
    // Becomes a path beside the material: "abstract::wood.dds" turns into "./wood.dds", then
    // "./wood.tex", and last into wood.tex in the material's folder. This step must therefore
    // precede the "./" test.
    if (StartsWith(result, "abstract::"))
        result = "./" + result.substr(10);
    if (String::Lower(FileSystem::ExtractExt(result)) == "dds")
        result = FileSystem::StripExt(result) + ".tex";
    if (StartsWith(result, "./"))
        return FileSystem::ExtractDir(path) + "/" + result.substr(2);
    // An absolute path means itself when it names a file; files whose "/" paths meant the
    // current folder still load.
    if (StartsWith(result, "/") && FileExists(result))
        return result;
    return FileSystem::GetDir() + "/" + result;
}

Shader* Material::LoadShader(const std::string& value, int32_t flags)
{
    std::string shaderpath = value;
    uint64_t itemid = 0;
    if (!shaderpath.empty() && shaderpath[0] == '"')
        shaderpath.erase(0, 1);
    // In "a.shader",123 the opening quote is already gone, so this quote is at 8 and the comma at
    // 9; the id is read from 10 on and the path is the first 8 characters.
    size_t quote = shaderpath.find('"');
    if (quote != std::string::npos)
    {
        // A quoted path may be followed by a comma and the Workshop item id.
        if (quote + 1 < shaderpath.size())
            itemid = String::UInt64(shaderpath.size() > quote + 2 ? shaderpath.substr(quote + 2) : "");
        shaderpath = shaderpath.substr(0, quote);
    }
    // Without an id in the line, a material from a Workshop item looks for the shader in its own
    // item first. The lower-case form serves only this test; the path keeps its case.
    if (itemid == 0 && workshopitem != 0 &&
        FileSystem::GetFileType(String::Lower(shaderpath), workshopitem) == FileSystem::File)
        itemid = workshopitem;
    if (itemid == 0)
    {
        shaderpath = String::Replace(shaderpath, "\\", "/");
        if (StartsWith(shaderpath, "./"))
        {
            // "./" means the material's folder for a loose material. For one from a Workshop item,
            // only the bare file name is kept and looked up in that item.
            if (workshopitem == 0)
                shaderpath = FileSystem::ExtractDir(path) + "/" + shaderpath.substr(2);
            else
            {
                shaderpath = FileSystem::StripDir(shaderpath);
                itemid = workshopitem;
            }
        }
    }
    return Shader::Load(shaderpath, flags, "", itemid);
}

void Material::CheckShaderIndex(int32_t index)
{
    if (index < 0 || index > 2)
        Debug::Error("Shader index out of range.");
}

bool Material::SetShader(const std::string& shaderpath, int32_t index)
{
    CheckShaderIndex(index);
    Shader* shader = Shader::Load(shaderpath, 0, "", 0);
    SetShader(shader, index);
    if (shader)
        shader->Release();
    return shader != nullptr;
}

void Material::SetShader(Shader* shader, int32_t index)
{
    CheckShaderIndex(index);
    // Setting the same shader again changes no counts. Otherwise the new one is taken before the
    // old one is let go, so the slot never holds an object it has no reference to.
    if (shaders[index] == shader)
        return;
    if (shader)
        shader->AddRef();
    if (shaders[index])
        shaders[index]->Release();
    shaders[index] = shader;
}

Shader* Material::GetShader(int32_t index)
{
    CheckShaderIndex(index);
    return shaders[index];
}

// ---- Values and settings ----

void Material::SetValue(const std::string& name, int32_t type, const Vec4& row)
{
    // Adds the name or overwrites it, type included: after SetVec3 on a name that held a float,
    // GetFloat returns 0. The fresh Mat4 clears what an earlier value left in the other rows.
    MaterialValue& entry = values[name];
    entry.name = name;
    entry.type = type;
    entry.value = Mat4();
    entry.value.rows[0] = row;
}

void Material::SetFloat(const std::string& name, float value)
{
    SetValue(name, MaterialValue::Float, Vec4(value, 0.0f, 0.0f, 0.0f));
}

void Material::SetVec2(const std::string& name, const Vec2& v)
{
    SetVec2(name, v.x, v.y);
}

void Material::SetVec2(const std::string& name, float x, float y)
{
    SetValue(name, MaterialValue::Vec2Type, Vec4(x, y, 0.0f, 0.0f));
}

void Material::SetVec3(const std::string& name, const Vec3& v)
{
    SetVec3(name, v.x, v.y, v.z);
}

void Material::SetVec3(const std::string& name, float x, float y, float z)
{
    SetValue(name, MaterialValue::Vec3Type, Vec4(x, y, z, 0.0f));
}

void Material::SetVec4(const std::string& name, const Vec4& v)
{
    SetVec4(name, v.x, v.y, v.z, v.w);
}

void Material::SetVec4(const std::string& name, float x, float y, float z, float w)
{
    SetValue(name, MaterialValue::Vec4Type, Vec4(x, y, z, w));
}

// A name that a getter has entered counts as present too, even if nothing was ever set under it.
bool Material::ContainsValue(const std::string& name)
{
    return values.count(name) != 0;
}

float Material::GetFloat(const std::string& name)
{
    MaterialValue& entry = values[name];
    entry.name = name;
    return entry.type == MaterialValue::Float ? entry.value.rows[0].x : 0.0f;
}

Vec2 Material::GetVec2(const std::string& name)
{
    MaterialValue& entry = values[name];
    entry.name = name;
    return entry.type == MaterialValue::Vec2Type ? entry.value.rows[0].xy() : Vec2();
}

Vec3 Material::GetVec3(const std::string& name)
{
    MaterialValue& entry = values[name];
    entry.name = name;
    return entry.type == MaterialValue::Vec3Type ? entry.value.rows[0].xyz() : Vec3();
}

Vec4 Material::GetVec4(const std::string& name)
{
    MaterialValue& entry = values[name];
    entry.name = name;
    return entry.type == MaterialValue::Vec4Type ? entry.value.rows[0] : Vec4();
}

Mat3 Material::GetMat3(const std::string& name)
{
    MaterialValue& entry = values[name];
    entry.name = name;
    // Every type shares the entry's one Mat4: vectors sit in its first row, and a Mat3 is
    // converted from the whole matrix.
    return entry.type == MaterialValue::Mat3Type ? Mat3(entry.value) : Mat3();
}

Mat4 Material::GetMat4(const std::string& name)
{
    MaterialValue& entry = values[name];
    entry.name = name;
    return entry.type == MaterialValue::Mat4Type ? entry.value : Mat4();
}

Vec3 Material::GetMappingScale()
{
    return mappingscale;
}

// Keeps the vector and the matrix diagonal in step: (2, 2, 1) puts 2, 2 and 1 on the diagonal and
// leaves the other elements alone.
void Material::SetMappingScale(float x, float y, float z)
{
    mappingscale = Vec3(x, y, z);
    mappingmatrix.rows[0].x = x;
    mappingmatrix.rows[1].y = y;
    mappingmatrix.rows[2].z = z;
}

// The lowest filled slot decides, so with textures in slots 3 and 7 the size is that of slot 3.
// Height and depth search the same way, which keeps all three from one texture.
int32_t Material::GetTextureWidth()
{
    for (Texture* texture : textures)
        if (texture)
            return texture->GetWidth(0);
    return 1024;
}

int32_t Material::GetTextureHeight()
{
    for (Texture* texture : textures)
        if (texture)
            return texture->GetHeight(0);
    return 1024;
}

int32_t Material::GetTextureDepth()
{
    for (Texture* texture : textures)
        if (texture)
            return texture->GetDepth(0);
    return 1;
}

void Material::SetMode(int32_t value)
{
    mode = value;
}

int32_t Material::GetMode()
{
    return mode;
}

void Material::SetBlendMode(int32_t value)
{
    blendmode = value;
}

int32_t Material::GetBlendMode()
{
    return blendmode;
}

void Material::CheckColorIndex(int32_t index)
{
    if (index < 0 || index > 2)
        Debug::Error("Color index out of range.");
}

void Material::CheckTextureIndex(int32_t index)
{
    if (index < 0 || index >= TextureSlots)
        Debug::Error("Texture index out of range.");
}

void Material::SetColor(float r, float g, float b, float a, int32_t index)
{
    CheckColorIndex(index);
    colors[index] = Vec4(r, g, b, a);
}

// With a diffuse colour of (1, 1, 1, 0.5), SetColor(1, 0, 0) gives (1, 0, 0, 0.5).
void Material::SetColor(float r, float g, float b)
{
    colors[Diffuse] = Vec4(r, g, b, colors[Diffuse].w);
}

void Material::SetColor(const Vec4& color, int32_t index)
{
    SetColor(color.x, color.y, color.z, color.w, index);
}

Vec4 Material::GetColor(int32_t index)
{
    CheckColorIndex(index);
    return colors[index];
}

// A failed load also empties the slot, since null is passed on, and the result is then false.
bool Material::SetTexture(const std::string& texturepath, int32_t index)
{
    CheckTextureIndex(index);
    Texture* texture = Texture::Load(texturepath, 0, 0);
    SetTexture(texture, index);
    if (texture)
        texture->Release();
    return texture != nullptr;
}

void Material::SetTexture(Texture* texture, int32_t index)
{
    CheckTextureIndex(index);
    if (textures[index] == texture)
        return;
    if (texture)
        texture->AddRef();
    if (textures[index])
        textures[index]->Release();
    textures[index] = texture;
}

Texture* Material::GetTexture(int32_t index)
{
    CheckTextureIndex(index);
    return textures[index];
}

void Material::Enable(int32_t, int32_t)
{
}

// ReadLine writes this and the switches below directly to their fields, so an override of a setter
// does not run for values read from a file.
void Material::SetBackFaceCullMode(bool value)
{
    backfacecullmode = value;
}

bool Material::GetBackFaceCullMode()
{
    return backfacecullmode;
}

void Material::SetSortMode(bool value)
{
    sortmode = value;
}

bool Material::GetSortMode()
{
    return sortmode;
}

void Material::SetLightingMode(int32_t value)
{
    lightingmode = value;
}

int32_t Material::GetLightingMode()
{
    return lightingmode;
}

void Material::SetDepthTestMode(bool value)
{
    depthtestmode = value;
}

bool Material::GetDepthTestMode()
{
    return depthtestmode;
}

void Material::SetDepthMaskMode(bool value)
{
    depthmaskmode = value;
}

bool Material::GetDepthMaskMode()
{
    return depthmaskmode;
}

// Reset turns this back on, so reloading a file without a "castshadows" line restores shadows.
void Material::SetShadowMode(bool value)
{
    shadowmode = value;
}

bool Material::GetShadowMode()
{
    return shadowmode;
}

void Material::SetDecalMode(int32_t value)
{
    decalmode = value;
}

int32_t Material::GetDecalMode()
{
    return decalmode;
}

} // namespace Tandrevel
