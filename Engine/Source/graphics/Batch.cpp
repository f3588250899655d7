#include "graphics/Batch.h"

#include "graphics/Camera.h"

namespace Tandrevel
{

Batch::~Batch() noexcept(false)
{
    if (listedwith)
        std::erase(listedwith->batches, this);
}

void Batch::DrawInstance(Camera* camera, const Mat4& matrix, const Vec4& color, Entity* entity)
{
    Add(nullptr, matrix, color, entity);
    // The instance leaves on every way out: one left behind by a draw that raises would keep
    // the batch from being listed with a camera again (only the first Add of a frame lists it).
    struct Drop
    {
        int32_t& count;
        ~Drop() { --count; }
    } drop{count};
    Draw(camera, 0);
}

void Batch::Add(Camera* camera, const Mat4& matrix, const Vec4& color, Entity* entity)
{
    if (camera && count == 0)
    {
        // An entry left in another camera's list holds no instance; the batch moves here.
        if (listedwith && listedwith != camera)
            std::erase(listedwith->batches, this);
        camera->batches.push_back(this);
        listedwith = camera;
    }
    ++count;
    size_t floats = size_t(RecordFloats) * size_t(count);
    if (instancedata.size() < floats)
        instancedata.resize(floats);
    if (entities.size() < size_t(count))
        entities.resize(size_t(count));
    float* record = instancedata.data() + floats - RecordFloats;
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 3; ++column)
            record[row * 4 + column] = matrix.rows[row][column];
        record[row * 4 + 3] = color[row];
    }
    entities[size_t(count) - 1] = entity;
}

void Batch::Clear()
{
    instancedata.clear();
    entities.clear();
    count = 0;
}

Mat4 Batch::GetRecord(int32_t index) const
{
    Mat4 matrix;
    const float* record = instancedata.data() + size_t(index) * RecordFloats;
    for (int i = 0; i < RecordFloats; ++i)
        matrix.rows[i / 4][i % 4] = record[i];
    return matrix;
}

} // namespace Tandrevel
