// mkmdl: writes a model file of one or more nodes, each built by the engine's own primitive
// builders, and bones. The first node is the file's root; later nodes and bones nest under the
// root or under the named node.
//
//   mkmdl OUT [--version 1|2] [--shape KIND,X,Y,Z,P,Y,R,W,H,D] [--sequence NAME,FRAMES]... NODE...
//   NODE: --node box|cone|cylinder|sphere|plane|empty[:SIDES] | --bone INDEX
//         [--name NAME] [--parent NAME] [--position X,Y,Z] [--rotation P,Y,R] [--scale X,Y,Z]
//         [--color R,G,B,A] [--material PATH] [--skin BONE | --skin BONE,BONE,x|y|z,FROM,TO]...
//         [--key SEQUENCE,FRAME,X,Y,Z,P,Y,R]...
//
// OUT ending in ".ser" is written as an entity stream through the engine's own Serialize instead:
// its models, pivots and cameras with their surfaces (a stream holds no bones and no sequences).
// SIDES is the builders' side count (16 by default); a plane's is its cells per side (1).
// --skin moves the node's surfaces onto the root (skinned vertices live in the root's space) and
// skins them there: wholly to one bone index, or blended from the first bone to the second as the
// vertices' coordinate on the axis runs from FROM to TO (vertices outside the range keep what they
// had). --sequence names a sequence (by order from 0) with its frame count; --key gives the node
// its local position and rotation at a frame of a sequence (named or by index), and the frames
// between keys are filled as the engine samples them: positions linearly, rotations along the
// shorter arc, and from the last key back round to the first.
// --shape also writes the model's collision shape beside it (OUT with the extension ".phy"): one
// box, cylinder, cone or sphere at the position, rotation and size, through Shape::Save. The
// cylinder and cone stand along y, the width their diameter and the height their length.
#include "ChunkWriter.h"
#include "TestGraphicsDriver.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/String.h"
#include "physics/Shape.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "scene/Bone.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

int Usage(const std::string& problem)
{
    std::fprintf(
        stderr,
        "mkmdl: %s\nusage: mkmdl OUT [--version 1|2] [--shape KIND,X,Y,Z,P,Y,R,W,H,D] "
        "[--sequence NAME,FRAMES]... --node KIND[:SIDES] | --bone INDEX [--name NAME] [--parent NAME] "
        "[--position X,Y,Z] [--rotation P,Y,R] [--scale X,Y,Z] [--color R,G,B,A] [--material PATH] "
        "[--skin BONE[,BONE,AXIS,FROM,TO]] [--key SEQUENCE,FRAME,X,Y,Z,P,Y,R] [--node ...]\n",
        problem.c_str());
    return 2;
}

// Three or four numbers separated by commas; false for any other text.
bool Numbers(const std::string& text, size_t count, float* values)
{
    std::vector<std::string> parts = String::Split(text, ",");
    if (parts.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        try
        {
            size_t used = 0;
            values[i] = std::stof(parts[i], &used);
            if (used != parts[i].size())
                return false;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    return true;
}

// The node of a kind ("kind" or "kind:sides"), under the parent; null for an empty or unknown
// kind or too few sides.
Model* Build(const std::string& shape, Entity* parent)
{
    std::vector<std::string> parts = String::Split(shape, ":");
    // An empty argument splits into nothing.
    if (parts.empty())
        return nullptr;
    std::string kind = parts[0];
    int32_t sides = parts.size() > 1 ? String::Int(parts[1]) : (kind == "plane" ? 1 : 16);
    if (kind == "box")
        return Model::Box(parent);
    if (kind == "cone")
        return Model::Cone(sides, parent);
    if (kind == "cylinder")
        return Model::Cylinder(sides, parent);
    if (kind == "sphere")
        return Model::Sphere(sides, parent);
    if (kind == "empty")
        return Model::Create(parent);
    if (kind == "plane")
    {
        Surface* plane = Surface::Plane(sides, sides);
        if (!plane)
            return nullptr;
        Model* model = Model::Create(parent);
        plane->ownerclass = Object::ModelClass;
        model->surfaces.push_back(plane);
        model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
        return model;
    }
    return nullptr;
}

// One primitive of the kind at position v[0..2], rotation v[3..5] and size v[6..8], saved.
bool SaveShape(const std::string& kind, const float v[9], const std::string& path)
{
    auto make = kind == "box"        ? &Shape::Box
                : kind == "cylinder" ? &Shape::Cylinder
                : kind == "cone"     ? &Shape::Cone
                                     : &Shape::Sphere;
    Shape* shape = make(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    if (!shape)
        return false;
    const bool saved = shape->Save(path);
    shape->Release();
    return saved;
}

Entity* Find(Entity* root, const std::string& name)
{
    if (root->GetKeyValue("name") == name)
        return root;
    for (Entity* child : root->kids)
        if (child->GetClass() == Object::ModelClass || child->GetClass() == Object::BoneClass)
            if (Entity* found = Find(child, name))
                return found;
    return nullptr;
}

// A --skin request, done once the hierarchy stands.
struct Skinning
{
    Model* node = nullptr;
    int32_t first = 0, second = -1, axis = 1;
    float from = -1e30f, to = 1e30f;
};

// Parses BONE or BONE,BONE,AXIS,FROM,TO; false for anything else.
bool ParseSkin(const std::string& text, Skinning& skin)
{
    std::vector<std::string> parts = String::Split(text, ",");
    float range[2];
    skin.first = String::Int(parts.empty() ? "" : parts[0]);
    skin.second = -1;
    skin.axis = 1;
    skin.from = -1e30f;
    skin.to = 1e30f;
    if (parts.size() == 1)
        return skin.first >= 0 && skin.first <= 255;
    const std::string axes = "xyz";
    if (parts.size() != 5 || parts[2].size() != 1 || axes.find(parts[2]) == std::string::npos ||
        !Numbers(parts[3] + "," + parts[4], 2, range))
        return false;
    skin.second = String::Int(parts[1]);
    skin.axis = int32_t(axes.find(parts[2]));
    skin.from = range[0];
    skin.to = range[1];
    return skin.first >= 0 && skin.first <= 255 && skin.second >= 0 && skin.second <= 255;
}

// Moves the node's surfaces onto the root, into the root's space, and skins them there.
void ApplySkin(Model* root, const Skinning& skin)
{
    Model* node = skin.node;
    if (node != root)
    {
        const Mat4 relative = root->GetMatrix(true).Inverse() * node->GetMatrix(true);
        for (Surface* surface : node->surfaces)
        {
            surface->Transform(relative);
            root->surfaces.push_back(surface);
        }
        node->surfaces.clear();
        node->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
    }
    for (Surface* surface : root->surfaces)
        ChunkWriter::Skin(surface, skin.first, skin.second, skin.axis, skin.from, skin.to);
    root->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
}

// One given key: a local position and rotation at a frame.
struct Key
{
    Vec3 position;
    Quat rotation;
};

// Every frame of a sequence from its keys (by frame), sampled as the engine samples: between
// the keys before and after, wrapping from the last key round to the first.
std::vector<float> FillKeys(const std::map<int32_t, Key>& keys, int32_t frames)
{
    std::vector<float> values;
    for (int32_t f = 0; f < frames; ++f)
    {
        auto next = keys.upper_bound(f);
        auto before = next == keys.begin() ? std::prev(keys.end()) : std::prev(next);
        const bool wrapsafter = next == keys.end();
        if (wrapsafter)
            next = keys.begin();
        const int32_t from = before->first > f ? before->first - frames : before->first;
        const int32_t to = wrapsafter ? next->first + frames : next->first;
        const float t = to == from ? 0.0f : float(f - from) / float(to - from);
        const Vec3 p = before->second.position * (1 - t) + next->second.position * t;
        const Quat q = before->second.rotation.Slerp(next->second.rotation, t);
        values.insert(values.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
    }
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage("no output file");
    System::SetPrintMode(false);
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    std::string out = argv[1];
    int32_t version = 2;
    Model* root = nullptr;
    Entity* node = nullptr;
    std::vector<Skinning> skins;
    std::vector<std::pair<std::string, int32_t>> sequences;
    // The given keys of each node, by sequence index and frame.
    std::map<Entity*, std::map<int32_t, std::map<int32_t, Key>>> keys;
    std::string shapekind;
    float shape[9] = {};
    int result = 0;
    for (int i = 2; i < argc && result == 0; ++i)
    {
        std::string option = argv[i];
        if (i + 1 >= argc)
        {
            result = Usage(option + " needs a value");
            break;
        }
        std::string value = argv[++i];
        float v[4];
        const size_t comma = value.find(',');
        if (option == "--shape")
        {
            shapekind = value.substr(0, comma);
            const std::vector<std::string> kinds = {"box", "cylinder", "cone", "sphere"};
            if (comma == std::string::npos || !Numbers(value.substr(comma + 1), 9, shape) ||
                std::find(kinds.begin(), kinds.end(), shapekind) == kinds.end())
                result = Usage("--shape box|cylinder|cone|sphere and nine numbers");
        }
        else if (option == "--version")
        {
            version = String::Int(value);
            if (version != 1 && version != 2)
                result = Usage("version 1 or 2");
        }
        else if (option == "--sequence")
        {
            std::vector<std::string> parts = String::Split(value, ",");
            if (parts.size() != 2 || parts[0].empty() || String::Int(parts[1]) < 1)
                result = Usage("--sequence NAME,FRAMES");
            else
                sequences.emplace_back(parts[0], String::Int(parts[1]));
        }
        else if (option == "--node")
        {
            // A node goes under the root until --parent moves it.
            Model* model = Build(value, root);
            node = model;
            if (!model)
                result = Usage("cannot build " + value);
            else if (!root)
                root = model;
        }
        else if (option == "--bone")
        {
            const int32_t index = String::Int(value);
            if (!root || index < 0 || index > 255)
                result = Usage("--bone INDEX from 0 to 255 after the root --node");
            else
            {
                Bone* bone = Bone::Create(root);
                bone->boneindex = index;
                node = bone;
            }
        }
        else if (!node)
            result = Usage(option + " before the first --node");
        else if (option == "--name")
            node->SetKeyValue("name", value);
        else if (option == "--parent")
        {
            Entity* parent = Find(root, value);
            if (!parent || node == root || parent == node)
                result = Usage("no node named " + value + " to nest under");
            else
                node->SetParent(parent, false);
        }
        else if (option == "--position" && Numbers(value, 3, v))
            node->SetPosition(v[0], v[1], v[2]);
        else if (option == "--rotation" && Numbers(value, 3, v))
            node->SetRotation(v[0], v[1], v[2]);
        else if (option == "--scale" && Numbers(value, 3, v))
            node->SetScale(v[0], v[1], v[2]);
        else if (option == "--color" && Numbers(value, 4, v))
            node->color[0] = Vec4(v[0], v[1], v[2], v[3]);
        else if (option == "--material" && node->GetClass() == Object::ModelClass)
        {
            // Only the path goes into the file: the material itself is never read here.
            Material* material = Material::Create();
            material->path = value;
            for (Surface* surface : static_cast<Model*>(node)->surfaces)
                surface->SetMaterial(material);
            material->Release();
        }
        else if (option == "--skin" && node->GetClass() == Object::ModelClass)
        {
            Skinning skin;
            skin.node = static_cast<Model*>(node);
            if (!ParseSkin(value, skin))
                result = Usage("--skin BONE or BONE,BONE,x|y|z,FROM,TO");
            else
                skins.push_back(skin);
        }
        else if (option == "--key")
        {
            const size_t first = value.find(',');
            const std::string sequence = value.substr(0, first);
            int32_t index = -1;
            for (size_t s = 0; s < sequences.size(); ++s)
                if (sequences[s].first == sequence || std::to_string(s) == sequence)
                    index = int32_t(s);
            float v[7];
            if (first == std::string::npos || index < 0 || !Numbers(value.substr(first + 1), 7, v) ||
                v[0] < 0 || v[0] >= float(sequences[size_t(index)].second) || v[0] != float(int32_t(v[0])))
                result =
                    Usage("--key SEQUENCE,FRAME,X,Y,Z,P,Y,R with a declared sequence and a frame inside it");
            else
                keys[node][index][int32_t(v[0])] = Key{Vec3(v[1], v[2], v[3]), Quat(Vec3(v[4], v[5], v[6]))};
        }
        else
            result = Usage("bad option " + option + " " + value);
    }
    if (result == 0 && !root)
        result = Usage("no --node");
    if (result == 0)
    {
        for (const Skinning& skin : skins)
            ApplySkin(root, skin);
        // The root names every sequence; each node keeps the keys it was given.
        root->animationsequences.resize(sequences.size());
        root->animationlengths.resize(sequences.size(), 0);
        for (size_t s = 0; s < sequences.size(); ++s)
        {
            root->animationsequencenames.push_back(sequences[s].first);
            root->animationlengths[s] = sequences[s].second;
        }
        for (const auto& [entity, bysequence] : keys)
        {
            entity->animationsequences.resize(sequences.size());
            entity->animationlengths.resize(sequences.size(), 0);
            for (const auto& [sequence, given] : bysequence)
            {
                entity->animationsequences[size_t(sequence)] =
                    FillKeys(given, sequences[size_t(sequence)].second);
                entity->animationlengths[size_t(sequence)] = sequences[size_t(sequence)].second;
            }
        }
    }
    const bool entitystream = String::Lower(FileSystem::ExtractExt(out)) == "ser";
    if (result == 0 && !ChunkWriter::Save(out, entitystream ? ChunkWriter::WriteEntityStream(root)
                                                            : ChunkWriter::Write(root, version)))
    {
        std::fprintf(stderr, "mkmdl: cannot write %s\n", out.c_str());
        result = 1;
    }
    if (result == 0 && !shapekind.empty() && !SaveShape(shapekind, shape, FileSystem::StripExt(out) + ".phy"))
    {
        std::fprintf(stderr, "mkmdl: cannot write the shape of %s\n", out.c_str());
        result = 1;
    }
    if (root)
        root->Release();
    driver->Release();
    return result;
}
