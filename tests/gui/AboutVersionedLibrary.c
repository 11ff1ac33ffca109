/* A library with nothing in it but a version in its file name. */
int about_versioned_library_marker(void)
{
    return 4;
}
