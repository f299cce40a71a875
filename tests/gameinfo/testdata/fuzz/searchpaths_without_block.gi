GameInfo
{
	FileSystem
	{
		SearchPaths
	}
}
