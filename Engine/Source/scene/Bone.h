#pragma once

#include "scene/Entity.h"

namespace Tandrevel
{

// A node of a model's skeleton. It registers itself in its owner's bone vector at its index.
class Bone : public Entity
{
public:
    int32_t boneindex = -1;
    Mat4 inversebindmatrix;
    // The matrix skinned drawing uploads for this bone, row by row.
    float skinningmatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The model root whose skeleton holds the bone (not a reference).
    Entity* owner = nullptr;

    static Bone* Create(Entity* parent = nullptr);

    Bone();
    ~Bone() noexcept(false) override;
    std::string GetClassName() override;
    void SetSkeletonOwner(Entity* owner) override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    void UpdateTransform() override;
    void UpdateBoneBounds(bool recursive) override;

    // Names the owner (or none) without touching any bone vector.
    void SetOwner(Entity* owner);
    // Every bone that names the entity as its owner, or is stored in its bone vector, forgets it.
    static void ForgetOwner(Entity* entity);

private:
    // The entity whose bone vector the bone stored itself in.
    Entity* registeredwith = nullptr;
    // Takes the bone out of the bone vector it is stored in, when the entry still holds it.
    void Unregister();
    // Points one of the bone's references to an entity at another, keeping the index of the bones
    // that name each entity.
    void Name(Entity*& field, Entity* entity);
    Entity* Duplicate(bool recursive, bool callstart, int32_t mode);
};

} // namespace Tandrevel
