// The little of BepInEx 6 (IL2CPP) that the hosting guide's C# sample uses, so
// that the sample compiles without the framework: a plug-in base class with a
// logger. check_csharp_sample.cmake puts the guide's Load lines into Load.
namespace BepInEx.Logging
{
    public class ManualLogSource
    {
        public void LogInfo(object data) { }
        public void LogWarning(object data) { }
        public void LogError(object data) { }
    }
}

namespace BepInEx.Unity.IL2CPP
{
    public abstract class BasePlugin
    {
        public BepInEx.Logging.ManualLogSource Log { get; } = new BepInEx.Logging.ManualLogSource();
        public abstract void Load();
        public virtual bool Unload() { return false; }
    }
}
