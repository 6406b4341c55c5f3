// Carries a shared precompiled header (cmake/Precompiled.cmake).
