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
        Batch& batch;
        ~Drop()
        {
            --batch.count;
            batch.instancedata.resize(size_t(batch.count) * RecordFloats);
            batch.entities.pop_back();
        }
    } drop{*this};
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
    // The vectors hold exactly count records, so a record is appended in place.
    const Vec4* rows = matrix.rows;
    const float record[RecordFloats] = {rows[0].x, rows[0].y, rows[0].z, color.x, rows[1].x, rows[1].y,
                                        rows[1].z, color.y, rows[2].x, rows[2].y, rows[2].z, color.z,
                                        rows[3].x, rows[3].y, rows[3].z, color.w};
    instancedata.insert(instancedata.end(), record, record + RecordFloats);
    entities.push_back(entity);
    ++count;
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
