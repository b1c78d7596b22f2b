<?xml version="1.0" encoding="UTF-8"?>
<!-- Every check of the view, the worst state first. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:import href="common.xsl"/>
</xsl:stylesheet>
