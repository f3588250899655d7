// mkmdl: writes a model file of one or more nodes, each built by the engine's own primitive
// builders. The first node is the file's root; later nodes nest under the root or under the
// named node.
//
//   mkmdl OUT [--version 1|2] [--shape KIND,X,Y,Z,P,Y,R,W,H,D] NODE...
//   NODE: --node box|cone|cylinder|sphere|plane|empty[:SIDES] [--name NAME] [--parent NAME]
//         [--position X,Y,Z] [--rotation P,Y,R] [--scale X,Y,Z] [--color R,G,B,A] [--material PATH]
//
// SIDES is the builders' side count (16 by default); a plane's is its cells per side (1).
// --shape also writes the model's collision shape beside it (OUT with the extension ".phy"): one
// box, cylinder, cone or sphere at the position, rotation and size, through Shape::Save. The
// cylinder and cone lie along x; a roll of 90 stands them up.
#include "ChunkWriter.h"
#include "TestGraphicsDriver.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/String.h"
#include "physics/Shape.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

int Usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "mkmdl: %s\nusage: mkmdl OUT [--version 1|2] [--shape KIND,X,Y,Z,P,Y,R,W,H,D] --node KIND[:SIDES] "
                 "[--name NAME] [--parent NAME] [--position X,Y,Z] [--rotation P,Y,R] [--scale X,Y,Z] "
                 "[--color R,G,B,A] [--material PATH] [--node ...]\n",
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

Model* Find(Model* root, const std::string& name)
{
    if (root->GetKeyValue("name") == name)
        return root;
    for (Entity* child : root->kids)
        if (child->GetClass() == Object::ModelClass)
            if (Model* found = Find(static_cast<Model*>(child), name))
                return found;
    return nullptr;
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
    Model* node = nullptr;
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
        else if (option == "--node")
        {
            // A node goes under the root until --parent moves it.
            node = Build(value, root);
            if (!node)
                result = Usage("cannot build " + value);
            else if (!root)
                root = node;
        }
        else if (!node)
            result = Usage(option + " before the first --node");
        else if (option == "--name")
            node->SetKeyValue("name", value);
        else if (option == "--parent")
        {
            Model* parent = Find(root, value);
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
        else if (option == "--material")
        {
            // Only the path goes into the file: the material itself is never read here.
            Material* material = Material::Create();
            material->path = value;
            for (Surface* surface : node->surfaces)
                surface->SetMaterial(material);
            material->Release();
        }
        else
            result = Usage("bad option " + option + " " + value);
    }
    if (result == 0 && !root)
        result = Usage("no --node");
    if (result == 0 && !ChunkWriter::Save(out, ChunkWriter::Write(root, version)))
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
