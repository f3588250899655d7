-- Run by the tolua++ generator before it reads the package files (its -L option).
--
-- Every engine object that reaches a script goes through LuaBindings::PushObject, which marks it
-- as pushed so that its destruction can cut every script value that refers to it. Every type check
-- goes through LuaBindings::IsUserType, which refuses such a cut value anywhere but as self (there
-- the wrapper reports the invalid-self error).

local function DerivesFromObject(t)
    local name = string.gsub(t, "^const%s+", "")
    local class = _global_classes[name]
    while class do
        if class.type == "Object" then
            return true
        end
        class = _global_classes[class.btype]
    end
    return false
end

function get_push_function(t)
    if DerivesFromObject(t) then
        return "LuaBindings::PushObject"
    end
    return "tolua_pushusertype"
end

function get_is_function(t)
    return "LuaBindings::IsUserType"
end
