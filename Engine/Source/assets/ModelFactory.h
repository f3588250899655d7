#pragma once

#include "scene/Asset.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Chunk;
class Entity;
class Model;
class Object;
class Shape;
class Stream;
class Surface;

// A model file read once: the file's hierarchy kept as a template outside every world, and the
// physics shapes built from it on demand. Every load of the file instances the template; each
// instance holds the factory, which leaves the driver's asset map with the last of them.
//
// The reader takes any bytes: every block it reads is checked against its chunk first, and a
// file that breaks a rule prints "Error: Model file is corrupt "P"." and leaves nothing built.
class ModelFactory : public Asset
{
public:
    // The template: the file's first node with its whole hierarchy.
    Model* model = nullptr;
    // Given to every instance: set by big index chunks.
    bool occlusionculling = false;
    int32_t version = 0;
    Shape* polymeshshape = nullptr;
    Shape* convexshape = nullptr;
    // Cleared by a node named "collisionmesh...": the file's collision nodes become meshes.
    bool convexcollision = true;

    // The factory of a model file, read once and cached unless Unmanaged is given, with a
    // reference for the caller; null, with Model::Load's line, when the file cannot be read.
    static ModelFactory* Load(const std::string& path, int32_t flags = 0, uint64_t id = 0);

    ModelFactory();
    ~ModelFactory() noexcept(false) override;

    std::string GetClassName() override;
    bool Reload(int32_t flags) override;
    void Reset() override;
    // Model files are not copied as assets: null.
    Asset* Copy() override;
    // Interprets one chunk and then its children; false stops the reading.
    virtual bool ReadChunk(Chunk* chunk, Stream* stream, Object* parent, int32_t flags);
    // Reads the whole chunk tree into the template. A stream of fewer than 6 bytes reads nothing
    // and succeeds without a template.
    virtual bool ReadChunks(Stream* stream, int32_t flags);
    // Reads an entity stream (".ser"): the 8-byte head, then the records, a model at the root.
    // Every record is checked before anything is made; a stream that breaks a rule prints
    // "Error: Model file is corrupt "P"." and leaves no template.
    bool ReadEntityStream(Stream* stream);
    // A new instance of the template (one reference), holding this factory; null when the open
    // budget of the load (LoadBudget) does not hold it.
    virtual Model* Instance();
    // The template's cached polygon-mesh or convex shape, with a reference for the caller; null
    // when the geometry makes none.
    virtual Shape* GetShape(bool convex);

private:
    // The root of the tree being read, and the first failure's message ("" while none).
    Chunk* rootchunk = nullptr;
    std::string failure;
    // The sequence entries the file has made (one sequence index on one node, grown for itself
    // or for a descendant), and the most it may make: one per 4 bytes of the file. Deep chains
    // of animation chunks would otherwise grow every ancestor's lists into gigabytes.
    int64_t sequenceentries = 0;
    int64_t sequenceentrylimit = 0;

    // Records a failure (the first one counts) and returns false.
    bool Fail(const std::string& message);
    bool Corrupt();
    // Whether count more bytes lie inside the chunk's data at the stream's position.
    bool Fits(Chunk* chunk, Stream* stream, int64_t count);
    bool ReadInts(Chunk* chunk, Stream* stream, int32_t* values, int32_t count);
    bool ReadText(Chunk* chunk, Stream* stream, std::string& text);
    // A model or bone node under the parent node, or the template; null when its matrix, bone
    // index or bind matrix is corrupt.
    Entity* ReadNode(Chunk* chunk, Stream* stream, Entity* parent, bool bone);
    // One sequence of keys on the node; its name and length go to the node's ancestors.
    bool ReadAnimation(Chunk* chunk, Stream* stream, Entity* node);
    bool ReadVertexArray(Chunk* chunk, Stream* stream, Surface* surface);
    bool ReadIndices(Chunk* chunk, Stream* stream, Surface* surface);
    bool ReadProperties(Chunk* chunk, Stream* stream, Object* parent);
    // Whether count more bytes follow the stream's position.
    static bool StreamFits(Stream* stream, int64_t count);
    // One entity-stream record and its children, nested at the depth given (the root is 1),
    // read through and checked without making anything.
    bool CheckStreamRecord(Stream* stream, int32_t depth);
    // A surface's arrays against its vertex count, and its indices below it.
    bool CheckSurface(Surface* surface);
    void ResolveMaterial(Surface* surface, std::string value);
};

} // namespace Tandrevel
