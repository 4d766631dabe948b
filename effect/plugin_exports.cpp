// The plug-in library's only translation unit of its own: the entry points
// come from the effect library, linked whole.
