#pragma once

#include "core/iVec2.h"
#include "scene/Entity.h"
#include "terrain/StampLayer.h"
#include "terrain/TerrainLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tandrevel
{

class Buffer;
class Camera;
class Context;
class Shader;
class Stamp;
class Surface;
class TerrainCache;
class TerrainPatch;
class Texture;
class VegetationLayer;

// The world's height-mapped ground: a square grid of 16-bit height samples, kept inside the
// terrain's physics heightfield so that every edit moves the collision surface at once, drawn in
// 64 by 64-cell patches that share five level-of-detail meshes, and coloured by sixteen texture
// layers weighted by four RGBA alpha maps. One per world, centred on the world origin: scale x and
// z are the size of a cell, scale y the height of the highest sample.
class Terrain : public Entity
{
public:
    static constexpr int32_t LayerCount = 16;
    static constexpr int32_t AlphaMapCount = 4;
    static constexpr int32_t StampLayerCount = 64;
    static constexpr int32_t MaterialCount = 6;
    static constexpr int32_t LevelCount = 5;
    // The units of the terrain material at which the shader of seven levels finds the cache's
    // arrays of level colours and level normals (TerrainCache::layerarrays); empty without them.
    static constexpr int32_t LevelColourArrayUnit = 16;
    static constexpr int32_t LevelNormalArrayUnit = 17;

    int32_t resolution = 0;
    int32_t patchsize = 64;
    Texture* heightmap = nullptr;
    // Colour texture 0 of the normal-map buffer, owned by it.
    Texture* normalmap = nullptr;
    Shader* clipmapshader = nullptr;
    Buffer* normalmapbuffer = nullptr;
    // Sample (x, z) at z * resolution + x; 0 is height 0, 65535 height 1. The storage belongs to
    // the heightfield shape.
    uint16_t* heights = nullptr;
    // Index gridx * patchesperside + gridz; one creation reference each.
    std::vector<TerrainPatch*> patches;
    int32_t patchesperside = 0;
    Surface* lodsurfaces[LevelCount] = {};
    // 0 terrain, 1 textured, 2 solid, 3 wireframe, 4 terrain_lowres, 5 textured_lowres.
    Material* materials[MaterialCount] = {};
    // The world size of each clipmap level.
    float textureranges[7] = {};
    TerrainLayer layers[LayerCount];
    bool heightschanged = true;
    StampLayer stamplayers[StampLayerCount];
    Shader* stampshader = nullptr;
    Surface* stampquad = nullptr;
    Buffer* alphabuffers[AlphaMapCount] = {};
    // Colour texture 0 of the alpha buffer of the same index, owned by it.
    Texture* alphamaps[AlphaMapCount] = {};
    Shader* updatenormalsshader = nullptr;
    // The sample the brightest value of an 8-bit height-map file reaches at import scale 1.
    float byteheightscale = 1000.0f;
    bool patchboundsdirty = false;
    std::map<uint32_t, Shader*> layershaders;
    Shader* clearshader = nullptr;
    Texture* flatnormaltexture = nullptr;
    Surface* clipmapquad = nullptr;
    float texturestagedistance = 16.0f;
    float texturestagemultiplier = 2.0f;
    // The clipmap texels a camera's pass may render a frame for levels whose grid position moved,
    // coarse levels first; 0 renders every moved level at once. New and invalidated levels are
    // always rendered whole.
    int64_t clipmaprefreshbudget = 0;
    // Not counted.
    std::vector<VegetationLayer*> vegetationlayers;
    Texture* vegetationtexture = nullptr;
    // The heightfield whose samples `heights` points at. The terrain keeps its own reference
    // beside the entity's shape, so that replacing the entity's shape never frees the samples.
    Shape* heightfield = nullptr;

    // A terrain in the current world (one reference, owned by the caller), or null when there is
    // no current world, the world has a terrain, the resolution is not a power of two from 64 to
    // 8192, or the height map or normal-map buffer cannot be made.
    static Terrain* Create(int32_t resolution, bool editable = false);

    ~Terrain() noexcept(false) override;

    std::string GetClassName() override;
    // The patches cast the terrain's shadows: they take its mode (directional lights draw them).
    void SetShadowMode(int32_t mode, bool recursive = false) override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius = 0.0f, bool closest = false,
              bool recursive = false, int32_t collisiontype = 0) override;
    void UpdateAABB(int32_t flags) override;
    using Entity::SetScale;
    // Refuses a scale that is not finite and above 0 on every axis.
    void SetScale(float x, float y, float z) override;

    // Layers and alpha maps.
    virtual void SetTextureStageDistance(float distance, float multiplier);
    virtual void SetLayerAlpha(int32_t layer, float r, float g, float b, float a);
    virtual void SetLayerAlpha(int32_t layer, int32_t x, int32_t y, float alpha);
    virtual void SetLayerAlpha(int32_t layer, int32_t x, int32_t y, float r, float g, float b, float a);
    virtual void SetLayerAlpha(int32_t layer, float alpha);
    virtual void SetLayerAlpha(int32_t layer, int32_t x, int32_t y, bool flag);
    virtual bool GetLayerAlpha(int32_t layer, int32_t x, int32_t y);
    virtual int32_t GetLayerAtPoint(int32_t x, int32_t y);
    virtual void ClearLayerShaders();
    virtual void ReadHeightsFromTexture();
    virtual void UpdateCollisionShape();
    virtual void SetElevation(int32_t x, int32_t z, float elevation, bool update = false);
    virtual float GetElevation(float x, float z);
    virtual Vec3 GetTexelNormal(int32_t x, int32_t z);
    virtual Vec3 GetNormal(float x, float z);
    virtual float GetSlope(float x, float z);
    virtual void SetStampLayerObject(Object* object, int32_t index, int32_t layer);
    virtual Stamp* AddStamp(float x, float z, float angle, float width, float height, int32_t layer, float r,
                            float g, float b, float a);
    virtual void SetLayerTexture(int32_t layer, Texture* texture, int32_t index = 0);
    virtual void SetLayerScale(int32_t layer, float x, float y);
    virtual Vec2 GetLayerScale(int32_t layer);
    virtual Texture* GetLayerTexture(int32_t layer, int32_t index = 0);
    virtual bool LoadHeightmap(const std::string& path, float scale = 1.0f, int32_t bytes = 0);
    // After the whole height field was written: marks the heights changed and brings every
    // patch's boxes and octree place up to date at once.
    void CommitHeights();
    virtual void SetHeight(int32_t x, int32_t z, float height, bool update = false);
    virtual float GetHeight(int32_t x, int32_t z);
    virtual void InvalidateCaches();
    // Recomputes the normal map from the height map on the GPU, leaving its alpha as it was.
    // Without a current context nothing draws and heightschanged is set, so that the next
    // preparation that can draw redoes it; without the update-normals shader nothing draws.
    virtual void UpdateNormals();
    virtual Shader* GetClipmapShader(bool diffuse0, bool diffuse1, bool diffuse2, bool diffuse3, bool normal0,
                                     bool normal1, bool normal2, bool normal3, bool displacement0,
                                     bool displacement1, bool displacement2, bool displacement3);
    virtual void SetLayerSlopeConstraints(int32_t layer, float low, float high, float blend);
    virtual void SetLayerHeightConstraints(int32_t layer, float low, float high, float blend);
    virtual Vec3 GetLayerSlopeConstraints(int32_t layer);
    virtual Vec3 GetLayerHeightConstraints(int32_t layer);
    // The patches whose meshes hold the texel (0, 1, 2 or 4), written to the four entries.
    virtual int32_t GetPatchesAtTexel(int32_t x, int32_t z, TerrainPatch* found[4]);
    virtual void UpdatePatchBounds(int32_t x0, int32_t z0, int32_t x1, int32_t z1);
    // A new layer of the engine's own class on the terrain, appended to the list; the first
    // makes the vegetation texture. The caller owns the layer.
    virtual VegetationLayer* AddVegetationLayer();
    virtual void SetLayerDisplacement(int32_t layer, float displacement);
    virtual float GetLayerDisplacement(int32_t layer);
    virtual void SetLayerTextureLookupMode(int32_t layer, int32_t mode);
    virtual int32_t GetLayerTextureLookupMode(int32_t layer);
    virtual void SetLayerTextureMappingMode(int32_t layer, int32_t mode);
    virtual int32_t GetLayerTextureMappingMode(int32_t layer);
    // Fills the current buffer with the clear shader: colour (0, 0, 0), the flat normal; nothing
    // without the shader or a current context.
    virtual void ClearClipmapLevel();
    // The height map for index 0, else null.
    virtual Texture* GetHeightmapTexture(int32_t index);
    // The camera's per-frame preparation: the heights that changed reach the height map, the
    // normal map and the patch bounds; then, for a camera with a cache, its clipmap is brought up
    // to date and the frame material gets its textures and uniforms.
    virtual void PrepareForCamera(Camera* camera);
    // Renders every dirty level of the camera's cache, layer by layer, and rebuilds the mipmaps
    // of what it rendered; with a bounded refresh budget, levels whose grid position moved are
    // rendered a band of rows a frame. Nothing for a camera without a cache; without a context
    // the levels stay dirty. The buffer and shader current before are current again on every way
    // out.
    virtual void RenderClipmap(Camera* camera);

    // Where the heightfield's grid point (0, 0) stands: half the map from the origin along x and z,
    // unturned, wherever the terrain entity stands or turns (heights and picks take it there).
    Mat4 GetCornerMatrix() const;

    // Fills the five shared patch meshes, levels 0 to 4.
    static void BuildPatchMeshes(Surface* surfaces[LevelCount]);

private:
    Terrain();
    // Builds everything a terrain needs from its resolution; false when a graphics resource the
    // terrain cannot do without was not made.
    bool Build(int32_t resolution, bool editable);
    // Draws layer k into level i at grid position p, the level's buffer current and the clipmap
    // shader enabled; first is the first layer drawn into the level.
    void RenderClipmapLayer(Context* context, int32_t i, const iVec2& p, int32_t k, bool first);
    // Renders rows top to top + rows - 1 of level i at grid position p, every layer; the whole
    // level without a scissor when the rows are all of it.
    void RenderClipmapRows(Context* context, TerrainCache* cache, int32_t i, const iVec2& p, int32_t top,
                           int32_t rows);
    // GetPatchesAtTexel without the virtual call, for the per-sample edits.
    int32_t PatchesAt(int32_t x, int32_t z, TerrainPatch* found[4]) const;
    // The layer's record, or null outside 0 to 15.
    TerrainLayer* GetLayer(int32_t layer);
    // Writes one texel of alpha map m with the four bytes.
    void WriteAlphaTexel(int32_t layer, int32_t x, int32_t y, const uint8_t bytes[4]);
    // Fills alpha map m under the colour mask with the colour, leaving the current buffer, the
    // drawing colour and the mask as they were.
    void FillAlphaMap(int32_t layer, const float color[4], const bool mask[4]);
    // The texel coordinates of a world position, clamped to a band one texel beyond the map's
    // edge-interpolation reach; false for a NaN position. Inline: placing vegetation asks for an
    // elevation per instance.
    bool ToTexel(float x, float z, double& tx, double& tz) const
    {
        tx = double(x) / double(scale.x) + double(resolution / 2);
        tz = double(z) / double(scale.z) + double(resolution / 2);
        if (std::isnan(tx) || std::isnan(tz))
            return false;
        // Every texel beyond reads 0, so the band keeps every finite answer and fits an int.
        tx = std::clamp(tx, -2.0, double(resolution) + 1.0);
        tz = std::clamp(tz, -2.0, double(resolution) + 1.0);
        return true;
    }
    // The normalised height of a texel; 0 outside the map.
    float Sample(int32_t x, int32_t z) const
    {
        if (!heights || x < 0 || z < 0 || x >= resolution || z >= resolution)
            return 0.0f;
        return float(heights[size_t(z) * size_t(resolution) + size_t(x)]) / 65535.0f;
    }
};

} // namespace Tandrevel
