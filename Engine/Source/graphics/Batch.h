#pragma once

#include "core/Mat4.h"
#include "core/Vec4.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Camera;
class Entity;
class Surface;

// The instances of one surface that one kind of camera (ordinary or shadow) draws in a frame:
// entities queue them during the camera's walk, the camera draws the batch once and clears it.
// Each instance is a 16-float record: the entity matrix with its fourth column replaced by the
// instance colour. The vectors keep their capacity across frames.
class Batch
{
public:
    // The most instances one draw call carries (the instance uniform buffer's matrices).
    static constexpr int32_t ChunkSize = 256;
    static constexpr int32_t RecordFloats = 16;

    // Instances added since the last Clear.
    int32_t count = 0;
    // The entity of each instance (not owned; may be null).
    std::vector<Entity*> entities;
    // Set by the surface that owns the batch.
    Surface* surface = nullptr;
    // The camera whose list holds the batch (not owned). A batch deleted while listed, with its
    // surface, leaves that list, so the camera never draws a deleted batch.
    Camera* listedwith = nullptr;
    std::vector<float> instancedata;

    virtual ~Batch() noexcept(false);

    // Draws one instance at once, with any the batch already holds; the camera's list is not
    // touched and count is left as it was.
    virtual void DrawInstance(Camera* camera, const Mat4& matrix, const Vec4& color, Entity* entity);
    // Queues one instance; the first of a frame lists the batch with the camera (when not null).
    virtual void Add(Camera* camera, const Mat4& matrix, const Vec4& color, Entity* entity);
    // Empties the batch, keeping its storage.
    virtual void Clear();
    // Draws instances first to count - 1 for the camera; nothing when there are none.
    virtual void Draw(Camera* camera, int32_t first) = 0;

    // The record of instance index as a matrix (colour in the fourth column).
    Mat4 GetRecord(int32_t index) const;
};

} // namespace Tandrevel
