-- The handler of every protected call the engine makes into the scripts: what it returns is the
-- text printed after "Lua Error: " before the program ends. The sandbox keeps a reduced debug
-- library, traceback among what it keeps.
function LuaErrorHandler(message)
    if debug and debug.traceback then
        return debug.traceback(tostring(message), 2)
    end
    return tostring(message)
end
