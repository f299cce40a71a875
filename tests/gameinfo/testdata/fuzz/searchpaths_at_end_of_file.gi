GameInfo
{
	FileSystem
	{
		SearchPaths