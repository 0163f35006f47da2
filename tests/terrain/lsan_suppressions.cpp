// The worker pool's threads keep their alternate signal stacks for their whole
// life; only the kernel holds the pointer, so the leak checker of the
// sanitizer build reports them when the process ends. They are not leaks.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:installThreadSignalStack\n";
}
