GameInfo
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ a
{ }}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
