GameInfo
{
}
}
}
